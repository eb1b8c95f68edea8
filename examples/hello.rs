// A first script: loose statements (no `fn main` needed), console text, and dump records shown
// beside it. It needs no crates beyond the default set (serde and the dump helper).
#[derive(serde::Serialize)]
struct Planet {
    name: &'static str,
    moons: u32,
    au: f64,
}

let planets = vec![
    Planet { name: "Mercury", moons: 0, au: 0.39 },
    Planet { name: "Earth", moons: 1, au: 1.0 },
    Planet { name: "Mars", moons: 2, au: 1.52 },
];
println!("Hello from a Zephrin script: {} planets", planets.len());

planets.dump_table_titled("planets");
let moons: u32 = planets.iter().map(|p| p.moons).sum();
moons.dump_titled("moons in total");
eprintln!("(this line went to standard error)");
