// demo

   #![allow(unused_variablez)]
let x = 1;
println!("{x}");
