
  #![allow]
#![deny(unused)]
let x = 1;
