/**
 * A count before its noun, as the user reads it: counted(1, "second") is "1 second",
 * counted(3, "second") "3 seconds"; nouns that do not just take an "s" give their plural.
 */
export function counted(count: number, noun: string, plural = `${noun}s`): string {
  return `${count} ${Math.abs(count) === 1 ? noun : plural}`;
}
