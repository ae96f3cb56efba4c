// Median throughput of the peer libraries over the mail-html corpus (and 100,000 nested divs
// with --nested). Usage: node measure.mjs <corpora dir> [--nested]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import sanitizeHtml from 'sanitize-html';
import { convert } from 'html-to-text';
import LinkifyIt from 'linkify-it';

const corpora = process.argv[2];
const folder = join(corpora, 'mail-html');
const bodies = readdirSync(folder).sort().map((name) => readFileSync(join(folder, name), 'utf8'));
const bytes = bodies.reduce((sum, body) => sum + Buffer.byteLength(body), 0);
// Plain text for the linkifier, made as the client makes it from HTML (tags removed).
const texts = bodies.map((html) => html.replace(/<(script|style)[^>]*>[\s\S]*?<\/\1>/gi, '').replace(/<[^>]+>/g, ''));
const textBytes = texts.reduce((sum, text) => sum + Buffer.byteLength(text), 0);
const linkify = new LinkifyIt();

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Rates by process CPU time (as the C++ benchmarks count their thread's CPU time, so a busy
// machine does not distort the comparison) and by wall time.
function measure(name, inputs, inputBytes, fn, runs = 5) {
  for (const input of inputs.slice(0, 50)) fn(input); // warm-up
  const cpuRates = [];
  const wallRates = [];
  for (let run = 0; run < runs; run++) {
    const wallStart = process.hrtime.bigint();
    const cpuStart = process.cpuUsage();
    for (const input of inputs) fn(input);
    const cpu = process.cpuUsage(cpuStart);
    const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
    cpuRates.push(inputBytes / ((cpu.user + cpu.system) / 1e6) / 1e6);
    wallRates.push(inputBytes / wall / 1e6);
  }
  console.log(`${name.padEnd(14)} ${median(cpuRates).toFixed(2)} MB/s CPU, ${median(wallRates).toFixed(2)} MB/s wall ` +
              `(median of ${runs}, ${(inputBytes / 1e6).toFixed(2)} MB)`);
}

measure('sanitize-html', bodies, bytes, (html) => sanitizeHtml(html));
measure('html-to-text', bodies, bytes, (html) => convert(html));
measure('linkify-it', texts, textBytes, (text) => linkify.match(text));

if (process.argv.includes('--nested')) {
  const nested = '<div>'.repeat(100000) + 'deep' + '</div>'.repeat(100000);
  for (const [name, fn] of [['sanitize-html', sanitizeHtml], ['html-to-text', convert]]) {
    const start = process.hrtime.bigint();
    try {
      fn(nested);
      console.log(`${name.padEnd(14)} 100,000 nested divs: ${(Number(process.hrtime.bigint() - start) / 1e9).toFixed(2)} s`);
    } catch (error) {
      console.log(`${name.padEnd(14)} 100,000 nested divs: failed (${error.constructor.name})`);
    }
  }
}
