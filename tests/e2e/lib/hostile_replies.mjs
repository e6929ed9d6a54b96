// Replies built to make the page's rendering slow, each about as large as
// `size` characters, with the deltas the fake platform streams them in. A
// reply's `marker` is text at its end: once it is on screen, so is the reply.
function repeatTo(size, item) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const part = item(i);
    parts.push(part);
    length += part.length;
  }
  return parts.join("");
}

// Cuts `text` into `count` pieces of about equal length.
function pieces(text, count) {
  const step = Math.ceil(text.length / count);
  return Array.from({ length: Math.ceil(text.length / step) }, (_, i) => text.slice(i * step, (i + 1) * step));
}

export function hostileReplies(size = 900_000) {
  const cases = [
    {
      name: "links in 13 deltas",
      text: repeatTo(size, (i) => `[link ${i}](https://example.com/${i}) `),
      count: 13,
    },
    {
      name: "a Markdown stream in 60 KB deltas",
      text: repeatTo(
        size,
        (i) =>
          `## Part ${i}\n\nSome *prose* with \`code\`, a [link](https://example.com/${i}) and **bold**.\n\n` +
          `- one\n- two\n  - nested\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n`,
      ),
      step: 60_000,
    },
    { name: "one line", text: repeatTo(size, (i) => `word${i % 10} `), step: 60_000 },
    {
      name: "10,000 images",
      text: Array.from({ length: 10_000 }, (_, i) => `![image ${i}](https://example.com/${i}.png)`).join(" "),
      count: 20,
    },
    {
      name: "a deeply nested list",
      text: repeatTo(size, (i) => `${"  ".repeat(i)}- level ${i}\n`),
      count: 20,
    },
    // The text engine lays out one letter with its marks in time that grows
    // with the square of their number.
    { name: "50,000 combining marks", text: `a${"\u0301".repeat(50_000)}`, count: 10 },
    { name: "200,000 combining marks", text: `a${"\u0301".repeat(200_000)}`, count: 10 },
  ];
  return cases.map(({ name, text, count, step }, i) => {
    const marker = `End of hostile reply ${i + 1}.`;
    const whole = `${text}\n\n${marker}`;
    return { name, text: whole, marker, pieces: pieces(whole, count ?? Math.ceil(whole.length / step)) };
  });
}
