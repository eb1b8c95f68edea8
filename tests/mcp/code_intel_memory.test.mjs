// A hover text of any length through the zephrin_mcp program and a real MCP client, answered by the
// rust-analyzer stand-in: cut to its limit, and the server's peak memory bounded. On its own, so that
// the sanitizer build, whose shadow memory makes the bound meaningless, can leave it out by name.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

import { assertSameText, flavors } from './mcp_clients.mjs';
import { program } from './mcp_tools_support.mjs';
import { CODE, standinHome } from './code_intel_standin.mjs';

/** The pid of the `program` process whose environment holds `ZEPHRIN_HOME=${home}`. */
function intelServerPid(home) {
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== program) continue;
      if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`ZEPHRIN_HOME=${home}`)) return Number(name);
    } catch {}
  }
  throw new Error(`no ${program} for ${home}`);
}

/** A memory figure of process `pid` in bytes ("VmHWM": the most it held). */
function memoryOf(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
}

describe('a hover text of any length', { timeout: 300_000 }, () => {
  test('is cut to 200000 characters and the answer stays small', async () => {
    const ra = standinHome('zephrin-code-intel-long-');
    // 16 MiB of two-byte characters: the cut counts characters, not bytes.
    const long = 'é'.repeat(8 << 20);
    ra.setRules({ hover: { contents: { kind: 'markdown', value: long } } });
    let conn;
    try {
      conn = await flavors[0].make({ program, env: ra.env, exitDir: ra.dir });
      const r = await conn.callTool('hover', { code: CODE, line: 1, column: 1 }, { timeout: 240_000 });
      assert.equal(r.isError, false, r.content?.[0]?.text);
      assertSameText(r.structuredContent.contents, long.slice(0, 200000), 'the structured hover text');
      assertSameText(JSON.parse(r.content[0].text).contents, long.slice(0, 200000), 'the hover text');
      // Reading the answer (its frame, parsed value and rendered text) takes a few times its size;
      // the whole text written to the client twice, as text and as structured content, would add
      // as much again, and a client refuses such a line.
      const peak = memoryOf(intelServerPid(ra.home), 'VmHWM');
      assert.ok(peak < 128 << 20, `VmHWM ${peak >> 20} MiB`);
      assert.deepEqual(conn.errors, []);
    } finally {
      await conn?.close();
      ra.remove();
    }
  });
});
