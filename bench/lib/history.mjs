// A saved conversation history for the benchmarks: one conversation of
// Markdown messages, user and assistant alternating, as the conversation
// store keeps it.

// ~1-2 KB of Markdown per message, user and assistant alternating, each one
// a little different so no layer can share them.
function longMessage(i) {
  if (i % 2 === 0) {
    return (
      `Question ${i}: I am looking at the quarterly figures for region ${i % 7} and the numbers ` +
      "do not add up. ".repeat(6) +
      `Could you walk me through the reconciliation step by step, and tell me which of the ` +
      `${i} line items look wrong? ` +
      "The ledger export has the usual columns: date, account, amount, currency and memo. ".repeat(8)
    );
  }
  return [
    `## Reconciliation for region ${i % 7}`,
    "",
    `Here is what I found in reply ${i}. The totals differ because two entries were booked twice ` +
      "and one currency conversion used the wrong rate. ".repeat(3),
    "",
    "1. **Duplicate entries**: the 14th and the 15th carry the same memo and amount.",
    "2. **Conversion**: the EUR line uses last month's rate; see the `fx_rate` column.",
    "3. **Rounding**: cents are truncated in the export, which adds up over many lines.",
    "",
    "| account | booked | expected | difference |",
    "|---|---:|---:|---:|",
    `| 4000 | ${1000 + i} | ${990 + i} | 10 |`,
    `| 4100 | ${2000 + i} | ${2000 + i} | 0 |`,
    `| 4200 | ${300 + i}.50 | ${300 + i} | 0.50 |`,
    "",
    "```python",
    "def reconcile(rows):",
    "    seen = set()",
    "    for row in rows:",
    "        key = (row.date, row.memo, row.amount)",
    "        if key in seen:",
    `            yield row  # duplicate ${i}`,
    "        seen.add(key)",
    "```",
    "",
    "> Check the export settings before the next run; ".repeat(2),
  ].join("\n");
}

export function historyDocument(count) {
  const start = Date.UTC(2026, 0, 1);
  const messages = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: longMessage(i),
    timestamp: start + i * 60000,
  }));
  const id = "11111111-1111-4111-8111-111111111111";
  return {
    conversations: [
      { id, title: "Benchmark history", messages, createdAt: start, updatedAt: start + count * 60000 },
    ],
    activeConversationId: id,
    selectedModelId: "claude-sonnet-4-20250514",
    selectedProvider: "anthropic",
    connectionMethod: "direct",
  };
}

// A history of about `chars` characters of saved document.
export function historyOfSize(chars) {
  let count = Math.max(2, Math.round(chars / 1400));
  for (;;) {
    const doc = historyDocument(count);
    const size = JSON.stringify(doc).length;
    if (size >= chars) return doc;
    count = Math.ceil((count * chars) / size) + 1;
  }
}
