/**
 * The first `maxChars` characters of a text followed by "…", or the text itself when it fits.
 * Counts code points, so a cut never splits a character outside the basic plane in half.
 */
export function cutText(text: string, maxChars: number): string {
  const chars = Array.from(text);
  return chars.length > maxChars ? `${chars.slice(0, maxChars).join('')}…` : text;
}
