// Builds the client page into one self-contained document (scripts and styles inline) and the
// bridge script:  node build.mjs [OUTPUT_DIR]   (default: out/)
//   OUTPUT_DIR/Client/netease.html, OUTPUT_DIR/bridge.js
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, 'out');

async function bundle(entry) {
  const result = await build({
    entryPoints: [join(here, entry)],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    minify: true,
    legalComments: 'none',
    write: false,
  });
  return result.outputFiles[0].text;
}

async function stylesheet(file) {
  const result = await build({
    entryPoints: [join(here, file)],
    bundle: true,
    minify: true,
    write: false,
  });
  return result.outputFiles[0].text;
}

// The inline script must not close its own element.
const inlineSafe = (code) => code.replaceAll('</script', '<\\/script');

const [page, bridge, style, template] = await Promise.all([
  bundle('src/page/main.ts'),
  bundle('src/bridge/entry.ts'),
  stylesheet('src/page/style.css'),
  readFile(join(here, 'src/netease.html'), 'utf8'),
]);
// The page's Content-Security-Policy: its one inline script and one inline style by their hashes,
// requests to its own origin only (the site's API), chat pictures as data: URLs, the local player's
// files from the window's own server on the loopback interface (or as blob: URLs read through the
// bridge); nothing else is loaded, framed, posted to or taken as a base.
const sha256 = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
function contentSecurityPolicy(script, style) {
  return [
    "default-src 'none'",
    `script-src ${sha256(script)}`,
    `style-src ${sha256(style)}`,
    'img-src data:',
    'media-src blob: http://127.0.0.1:*',
    "connect-src 'self'",
    "frame-src 'none'",
    "child-src 'none'",
    "worker-src 'none'",
    "object-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ');
}

const inlineScript = inlineSafe(page.trim());
const inlineStyle = style.trim();
const document = template
  .replace('/*POLICY*/', () => contentSecurityPolicy(inlineScript, inlineStyle))
  .replace('/*STYLE*/', () => inlineStyle)
  .replace('/*SCRIPT*/', () => inlineScript);
await mkdir(join(output, 'Client'), { recursive: true });
await writeFile(join(output, 'Client', 'netease.html'), document);
await writeFile(
  join(output, 'bridge.js'),
  '// The page side of the native bridge (built from client/src/bridge).\n' + bridge,
);
