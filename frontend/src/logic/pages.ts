// The item list's window onto a folder that may hold far more rows than a page: which rows are
// in view, which pages of the backend's listing they need, and the rows as far as they are loaded.

export const ROW_HEIGHT = 36
export const PAGE_SIZE = 200
// Rows drawn above and below the view so that a short scroll shows no blank.
export const OVERSCAN = 10
// Browsers stop laying out an element somewhere above 16 million pixels; a taller list is drawn
// at this height and its scroll position mapped onto the rows.
export const MAX_SCROLL_HEIGHT = 8_000_000

export interface RowWindow {
  first: number // index of the first row drawn
  last: number // one past the last row drawn
  offset: number // where the first drawn row sits, in pixels from the top of the scroll area
  height: number // height of the scroll area
}

// The rows to draw for a scroll position, over `total` rows in a view `viewHeight` high.
export function rowWindow(total: number, scrollTop: number, viewHeight: number): RowWindow {
  const real = total * ROW_HEIGHT
  const height = Math.min(real, MAX_SCROLL_HEIGHT)
  // With a compressed area, the top of the view maps proportionally onto the rows.
  const ratio = real > height && height > viewHeight ? (real - viewHeight) / (height - viewHeight) : 1
  const top = Math.max(0, scrollTop) * ratio
  const firstInView = Math.min(total, Math.floor(top / ROW_HEIGHT))
  const first = Math.max(0, firstInView - OVERSCAN)
  const last = Math.min(total, Math.ceil((top + viewHeight) / ROW_HEIGHT) + OVERSCAN)
  const offset = Math.max(0, scrollTop) - (top - first * ROW_HEIGHT)
  return { first, last, offset, height }
}

// The backend pages that hold rows [first, last).
export function pagesFor(first: number, last: number): number[] {
  if (last <= first) return [0]
  const out: number[] = []
  for (let p = Math.floor(first / PAGE_SIZE); p <= Math.floor((last - 1) / PAGE_SIZE); p++) out.push(p)
  return out
}
