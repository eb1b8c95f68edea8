// crate_search through the zephrin_mcp program and real MCP clients, without the network: the answers
// come from a disk cache the test fills, and every HTTPS request goes to a stand-in proxy on loopback
// that refuses it, so the public registry is never reached.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

import { compileSchemas, flavors, within } from './mcp_clients.mjs';
import { program, rustHome } from './mcp_tools_support.mjs';

/** A loopback proxy that counts the connections made to it and closes each at once. */
async function refusingProxy() {
  const proxy = { connections: 0, server: createServer((socket) => { proxy.connections += 1; socket.destroy(); }) };
  await within('the proxy to listen', new Promise((resolve) => proxy.server.listen(0, '127.0.0.1', resolve)), 10_000);
  const url = `http://127.0.0.1:${proxy.server.address().port}`;
  proxy.env = { https_proxy: url, HTTPS_PROXY: url, all_proxy: url, ALL_PROXY: url, no_proxy: '', NO_PROXY: '' };
  proxy.close = () => within('the proxy to close', new Promise((resolve) => proxy.server.close(resolve)), 10_000);
  return proxy;
}

const shortHash = (text) => createHash('sha256').update(text).digest('hex').slice(0, 16);

function summary(name, version, description, downloads) {
  return {
    name, newest_version: version, description, downloads, recent_downloads: null, documentation: null,
    repository: null, homepage: null, updated_at: null, exact_match: false,
  };
}

/** The three answers a search for serde needs, stamped now, as the registry client stores them. */
function fillCache(home) {
  const dir = join(home, 'crates-cache');
  mkdirSync(dir, { recursive: true });
  const entry = (data) => JSON.stringify({ schema: 1, fetched_at: Math.floor(Date.now() / 1000), data });
  const hits = [summary('serde', '1.0.210', 'A serialization framework', 123), summary('serde_json', '1.0.128', null, 45)];
  writeFileSync(join(dir, `search-${shortHash('serde|1|10')}.json`), entry({ crates: hits, total: 2 }));
  writeFileSync(join(dir, 'versions-serde.json'), entry([
    { num: '1.0.210', yanked: false, features: { alloc: [], default: ['std'], derive: ['serde_derive'], std: [] },
      optional_deps: ['serde_derive'], rust_version: null, created_at: null },
    { num: '1.0.0', yanked: false, features: { old: [] }, optional_deps: [], rust_version: null, created_at: null },
  ]));
  writeFileSync(join(dir, 'summary-serde.json'), entry(hits[0]));
}

for (const flavor of flavors) {
  describe(`crate_search with ${flavor.name}`, { timeout: 60_000 }, () => {
    test('answers from the disk cache without a request, and says so when nothing is cached', async () => {
      // Both homes build with Debian's crates offline, so the server's own pre-warm reaches no proxy.
      const cachedTmp = rustHome('zephrin-crate-search-');
      const emptyTmp = rustHome('zephrin-crate-search-');
      const proxy = await refusingProxy();
      // A failed check must not leave a server running: node would wait on its pipes.
      const clients = [];
      const connect = async (env, dir) => {
        const client = await flavor.make({ program, env: { ...env, ...proxy.env }, exitDir: dir });
        clients.push(client);
        return client;
      };
      try {
        fillCache(cachedTmp.home);
        const cached = await connect(cachedTmp.env, cachedTmp.dir);
        const validators = compileSchemas(await cached.listTools());
        assert.ok(validators.has('crate_search'), 'crate_search is listed');
        const hit = await cached.callTool('crate_search', { query: '  Serde ' });
        assert.equal(hit.isError ?? false, false, JSON.stringify(hit));
        const expected = {
          crates: [
            { name: 'serde', newest_version: '1.0.210', description: 'A serialization framework', downloads: 123,
              features: ['alloc', 'derive', 'serde_derive', 'std'] },
            { name: 'serde_json', newest_version: '1.0.128', downloads: 45 },
          ],
        };
        assert.deepEqual(hit.structuredContent, expected);
        assert.deepEqual(JSON.parse(hit.content[0].text), expected);
        assert.ok(validators.get('crate_search')(hit.structuredContent), JSON.stringify(validators.get('crate_search').errors));
        await clients.shift().close();
        assert.equal(proxy.connections, 0, 'a cached answer sends no request');

        const empty = await connect(emptyTmp.env, emptyTmp.dir);
        const miss = await empty.callTool('crate_search', { query: 'serde' });
        assert.equal(miss.isError, true, JSON.stringify(miss));
        assert.match(miss.content[0].text,
          /^search for `serde`: crates\.io is unreachable and nothing is cached \(network error: .+\)$/);
        assert.ok(proxy.connections >= 1, 'the request went to the stand-in proxy');

        const blank = await empty.callTool('crate_search', { query: ' \t' });
        assert.equal(blank.isError, true);
        assert.equal(blank.content[0].text, "invalid arguments for crate_search: 'query' must not be empty");
        await clients.shift().close();
      } finally {
        for (const client of clients) await client.close().catch(() => {});
        await proxy.close();
        cachedTmp.remove();
        emptyTmp.remove();
      }
    });
  });
}
