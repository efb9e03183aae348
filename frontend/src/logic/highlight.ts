// Marking the query's words in a hit's text. The text stays text: it is cut into pieces that the
// template prints as text, some of them inside <mark>, so nothing from the backend is ever read
// as markup.

export interface Piece {
  text: string
  hit: boolean
}

const HAN = /\p{Script=Han}/u

// The words a reader looks for: the query split at white space, the query language's marks
// taken off (quotes, brackets, a leading "+", a "field:" prefix, a trailing "*"), its operators
// and excluded words ("-x") left out. A word of Han characters also yields its adjacent pairs,
// which is how the index matched it when the whole word is not in the text.
export function queryWords(query: string): string[] {
  const out = new Set<string>()
  for (let w of query.split(/\s+/)) {
    if (!w || w.startsWith('-') || w === 'AND' || w === 'OR' || w === 'NOT') continue
    w = w.replace(/^\+/, '')
    const colon = w.indexOf(':')
    if (colon >= 0) w = w.slice(colon + 1)
    w = w.replace(/^["(]+/, '').replace(/[")*]+$/, '')
    if (!w) continue
    out.add(w.toLowerCase())
    const chars = [...w]
    if (chars.length > 2 && chars.every((c) => HAN.test(c))) {
      for (let i = 0; i + 1 < chars.length; i++) out.add(chars[i] + chars[i + 1])
    }
  }
  return [...out]
}

// `text` cut into pieces, the places where any word occurs (letters compared without case)
// marked; overlapping places join into one.
export function markWords(text: string, words: readonly string[]): Piece[] {
  if (!text) return []
  const lower = text.toLowerCase()
  // toLowerCase keeps the length of the text we mark (ASCII and Han); anything else is not marked.
  const usable = lower.length === text.length
  const spans: [number, number][] = []
  if (usable) {
    for (const w of words) {
      if (!w) continue
      for (let at = lower.indexOf(w); at >= 0; at = lower.indexOf(w, at + 1)) spans.push([at, at + w.length])
    }
  }
  spans.sort((a, b) => a[0] - b[0] || b[1] - a[1])
  const pieces: Piece[] = []
  let pos = 0
  for (const [from, to] of spans) {
    if (to <= pos) continue
    const start = Math.max(from, pos)
    if (start > pos) pieces.push({ text: text.slice(pos, start), hit: false })
    const last = pieces[pieces.length - 1]
    if (last?.hit && start === pos) last.text += text.slice(start, to)
    else pieces.push({ text: text.slice(start, to), hit: true })
    pos = to
  }
  if (pos < text.length) pieces.push({ text: text.slice(pos), hit: false })
  return pieces
}
