// demo

   #![allow(unused_variablez)]
fn main() {
    let q = 1;
}
