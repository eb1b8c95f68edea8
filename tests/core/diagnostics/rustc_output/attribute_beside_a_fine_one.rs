#![allow(dead_code)]
#![deny(missing_docz)]
let a = 1;
let b: i32 = "x";
