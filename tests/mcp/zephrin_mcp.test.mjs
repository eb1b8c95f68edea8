// Real MCP clients against the zephrin_mcp program itself, with a temporary home folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { binaryDir, flavors, recordedExitCodes, tempDir, version } from './mcp_clients.mjs';

const program = join(binaryDir, 'mcp', 'zephrin_mcp');
const INSTRUCTIONS =
  "Zephrin runs Rust scripts. run_script builds and runs a script (statements or a full program, with `crates` " +
  'for dependencies) and returns console text, dump() records, diagnostics with line numbers in your code, and ' +
  'timings. check_script / format_script / export_project / build_app work on the same code. When ' +
  "Zephrin's window is running and this server was started with --attach, the window tools (list_tabs, " +
  'get_open_script, open_script, set_open_script, run_open_script) appear; they act on the tab the user is ' +
  'looking at and the user is asked before anything is changed or run.';

for (const flavor of flavors) {
  describe(`zephrin_mcp with ${flavor.name}`, { timeout: 60_000 }, () => {
    test('connects, introduces itself, lists its tools and exits with 0 when closed', async () => {
      const tmp = tempDir('zephrin-mcp-home-');
      const home = join(tmp.dir, 'home');
      try {
        const conn = await flavor.make({ program, env: { ZEPHRIN_HOME: home }, exitDir: tmp.dir });
        assert.equal(conn.era(), flavor.era);
        assert.deepEqual(conn.client.getServerVersion(), { name: 'zephrin-mcp', version });
        assert.equal(conn.client.getInstructions(), INSTRUCTIONS);
        assert.equal(INSTRUCTIONS.length, 582);
        assert.deepEqual(conn.client.getServerCapabilities(), { tools: { listChanged: true } });
        assert.equal((await conn.listTools()).length, 11);
        await assert.rejects(
          conn.callTool('Run_script', { code: 'println!("hi");' }),
          (e) => e.code === -32602 && /unknown tool 'Run_script'/.test(e.message),
        );
        await conn.close();
        const codes = recordedExitCodes(tmp.dir);
        assert.ok(codes.length >= 1, 'the server had to be killed');
        assert.deepEqual(codes.filter((c) => c !== 0), []);
        const logs = readdirSync(join(home, 'logs'));
        const text = logs.map((f) => readFileSync(join(home, 'logs', f), 'utf8')).join('');
        assert.match(text, /zephrin-mcp starting/);
        assert.match(text, /client initialized/);
        assert.match(text, /zephrin-mcp stopping/);
        assert.deepEqual(conn.errors.map(String), []);
      } finally {
        tmp.remove();
      }
    });
  });
}
