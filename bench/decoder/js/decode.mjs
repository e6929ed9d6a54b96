// The usual JavaScript way to read a streamed chat answer, as a reference
// figure for the native decoder: eventsource-parser cuts the events and
// JSON.parse reads each payload. Fed the same body files as the native
// benchmark writes, in the same chunk size, through a streaming TextDecoder.
// Usage: node decode.mjs BODY_FILE [chunk_bytes] [rounds]
// Prints a line "result ns_per_event N" for bench/decoder/run.sh.

import { readFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [file, chunkArg, roundsArg] = process.argv.slice(2);
if (!file) {
  console.error('usage: node decode.mjs BODY_FILE [chunk_bytes] [rounds]');
  process.exit(2);
}
const chunkBytes = Number(chunkArg ?? 16384);
const rounds = Number(roundsArg ?? 7);
const body = readFileSync(file);

// Counts what the native decoder would emit, so that both report per the same event.
function eventsOf(record) {
  if (typeof record.type === 'string') {
    switch (record.type) {
      case 'message_stop':
        return 1;
      case 'message_start':
        return record.message?.model != null ? 1 : 0;
      case 'content_block_delta':
        return record.delta?.type === 'text_delta' && record.delta.text != null ? 1 : 0;
      case 'error':
        return 1;
      default:
        break;
    }
  } else if (record.model != null) {
    return 1 + choiceEvents(record.choices);
  }
  return choiceEvents(record.choices);
}

function choiceEvents(choices) {
  let n = 0;
  for (const choice of choices ?? []) {
    if (choice.delta?.content) n += 1;
    if (choice.finish_reason != null) n += 1;
  }
  return n;
}

function decodeOnce() {
  let events = 0;
  const parser = createParser({
    onEvent(event) {
      if (event.data === '[DONE]') {
        events += 1;
        return;
      }
      try {
        events += eventsOf(JSON.parse(event.data));
      } catch {
        // unreadable payloads are dropped, as the native decoder does
      }
    },
  });
  const text = new TextDecoder('utf-8');
  const start = process.hrtime.bigint();
  for (let at = 0; at < body.length; at += chunkBytes) {
    parser.feed(text.decode(body.subarray(at, at + chunkBytes), { stream: true }));
  }
  parser.feed(text.decode());
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, events };
}

decodeOnce();  // warm-up: lets the JIT compile the hot paths first
const runs = [];
for (let i = 0; i < rounds; i += 1) runs.push(decodeOnce());
runs.sort((a, b) => a.seconds - b.seconds);
const median = runs[Math.floor(runs.length / 2)];
const mb = body.length / 1e6;
const nsPerEvent = (median.seconds * 1e9) / median.events;
console.log(
  `eventsource-parser + JSON.parse: ${(mb / median.seconds).toFixed(1)} MB/s  ` +
    `${Math.round(median.events / median.seconds)} events/s  ${nsPerEvent.toFixed(1)} ns/event  (events ${median.events})`,
);
console.log(`result ns_per_event ${nsPerEvent.toFixed(1)}`);
