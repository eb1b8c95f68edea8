// The scripted rust-analyzer stand-in that the toolchain look-up finds in a test's cargo home, and
// the script the code intelligence tests ask about.
import { existsSync, mkdirSync, readFileSync, renameSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { helperPath, tempDir } from './mcp_clients.mjs';

export const CODE = 'let a = 1;\nlet b = a + 1;\nprintln!("{b}");\n';

/**
 * A home and a cargo home whose bin holds the stand-in as rust-analyzer (or nothing), with a PATH
 * that leads to no other rust-analyzer. The stand-in reads `rules.json` afresh for every message and
 * records each start and every message it receives beside it.
 */
export function standinHome(prefix, { withServer = true } = {}) {
  const tmp = tempDir(prefix);
  const home = join(tmp.dir, 'home');
  mkdirSync(home, { recursive: true, mode: 0o700 });
  const cargoBin = join(tmp.dir, 'cargo', 'bin');
  mkdirSync(cargoBin, { recursive: true });
  if (withServer) symlinkSync(helperPath('ra_standin_helper'), join(cargoBin, 'rust-analyzer'));
  const ra = join(tmp.dir, 'ra');
  mkdirSync(ra);
  const rulesFile = join(ra, 'rules.json');
  const jsonLines = (file) =>
    existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l)) : [];
  const standin = {
    ...tmp,
    home,
    env: { ZEPHRIN_HOME: home, CARGO_HOME: join(tmp.dir, 'cargo'), PATH: '/usr/bin:/bin', RA_STANDIN_RULES: rulesFile },
    setRules(rules) {
      writeFileSync(`${rulesFile}.tmp`, JSON.stringify(rules));
      renameSync(`${rulesFile}.tmp`, rulesFile);
    },
    /** The stand-ins started so far: {pid, cwd}, in order. */
    starts: () => jsonLines(join(ra, 'starts.jsonl')),
    /** The params of the messages with `method` that stand-in `pid` received, in order. */
    received: (pid, method) =>
      jsonLines(join(ra, `received-${pid}.jsonl`)).filter((m) => m.method === method).map((m) => m.params),
  };
  standin.setRules({ hover: 'echo', completion: 'echo' });
  return standin;
}
