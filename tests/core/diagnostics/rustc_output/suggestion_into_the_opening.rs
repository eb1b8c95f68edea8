fn helper() {}
#![allow(unused)]
println!("hi");
