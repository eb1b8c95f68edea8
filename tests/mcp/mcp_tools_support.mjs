// What the tool tests of zephrin_mcp share: a home folder whose builds use Debian's crates and the
// build tree's shared cargo target, and checks that no process of a run outlives it.
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

import { binaryDir, tempDir } from './mcp_clients.mjs';

export const program = join(binaryDir, 'mcp', 'zephrin_mcp');
export const sharedTarget = join(binaryDir, 'test-target');
const cargoHome = join(binaryDir, 'test-cargo-home');
const cargoBin = join(homedir(), '.cargo', 'bin');

/** The environment a test build needs: Debian's crates offline and the real toolchain first. */
export function toolchainEnv() {
  return { CARGO_HOME: cargoHome, PATH: `${cargoBin}:${process.env.PATH}` };
}

/** A temporary home whose crate sets (and `exports` packages named in `packages`) build into the shared target. */
export function rustHome(prefix, packages = []) {
  const tmp = tempDir(prefix);
  const home = join(tmp.dir, 'home');
  mkdirSync(home, { recursive: true, mode: 0o700 });
  mkdirSync(sharedTarget, { recursive: true });
  symlinkSync(sharedTarget, join(home, 'target'));
  for (const name of packages) {
    mkdirSync(join(home, 'exports', name), { recursive: true });
    symlinkSync(sharedTarget, join(home, 'exports', name, 'target'));
  }
  return { ...tmp, home, env: { ZEPHRIN_HOME: home, ...toolchainEnv() } };
}

/** Whether process `pid` is alive (a zombie is not). */
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** Waits until none of `pids` is alive; fails after `ms`. */
export async function gone(pids, ms = 10_000) {
  const end = Date.now() + ms;
  while (pids.some(alive)) {
    if (Date.now() > end) throw new Error(`processes still alive: ${pids.filter(alive).join(' ')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Waits for `file` to hold a line of pids, and returns them. */
export async function pidsFrom(file, ms = 300_000) {
  const end = Date.now() + ms;
  for (;;) {
    if (existsSync(file)) {
      const text = readFileSync(file, 'utf8');
      if (text.endsWith('\n')) return text.trim().split(' ').map(Number);
    }
    if (Date.now() > end) throw new Error(`${file} never appeared`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** A script that starts a child `sleep`, writes both pids to `file` and sleeps. */
export function sleeperScript(file) {
  return [
    'let child = std::process::Command::new("sleep").arg("300").spawn()?;',
    `std::fs::write(${JSON.stringify(file)}, format!("{} {}\\n", std::process::id(), child.id()))?;`,
    'std::thread::sleep(std::time::Duration::from_secs(300));',
  ].join('\n');
}

/** The bin sources of this server's script names left in the home's crate sets. */
export function leftBinSources(home) {
  const work = join(home, 'work');
  if (!existsSync(work)) return [];
  const left = [];
  for (const set of readdirSync(work)) {
    const bin = join(work, set, 'src', 'bin');
    if (!existsSync(bin)) continue;
    for (const f of readdirSync(bin)) if (f.startsWith('s_mcp')) left.push(join(bin, f));
  }
  return left;
}

export function logText(home) {
  const logs = join(home, 'logs');
  if (!existsSync(logs)) return '';
  return readdirSync(logs)
    .filter((f) => f.startsWith('zephrin-mcp.'))
    .map((f) => readFileSync(join(logs, f), 'utf8'))
    .join('');
}
