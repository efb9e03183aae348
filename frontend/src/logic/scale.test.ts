import { describe, expect, it } from 'vitest'
import { MAX_SCROLL_HEIGHT, OVERSCAN, PAGE_SIZE, ROW_HEIGHT, pagesFor, rowWindow } from './pages'
import { keepAfterReload } from './selection'
import { markWords, queryWords } from './highlight'

describe('row window', () => {
  it('draws the rows in view and a margin, placed where they belong', () => {
    const w = rowWindow(1000, 100 * ROW_HEIGHT, 10 * ROW_HEIGHT)
    expect(w).toEqual({ first: 100 - OVERSCAN, last: 110 + OVERSCAN, offset: (100 - OVERSCAN) * ROW_HEIGHT, height: 1000 * ROW_HEIGHT })
    expect(rowWindow(0, 0, 400)).toMatchObject({ first: 0, last: 0, height: 0 })
    expect(rowWindow(5, 0, 400)).toMatchObject({ first: 0, last: 5 })
  })

  it('maps a list taller than the browser lays out onto its rows, the end included', () => {
    const total = 1_000_000
    const view = 400
    const top = rowWindow(total, 0, view)
    expect(top.height).toBe(MAX_SCROLL_HEIGHT)
    expect(top.first).toBe(0)
    const end = rowWindow(total, MAX_SCROLL_HEIGHT - view, view)
    expect(end.last).toBe(total)
    // The last row ends at the bottom of the view.
    expect(end.offset + (total - end.first) * ROW_HEIGHT).toBeCloseTo(MAX_SCROLL_HEIGHT, 0)
  })

  it('asks for the pages that hold the drawn rows', () => {
    expect(pagesFor(0, 30)).toEqual([0])
    expect(pagesFor(PAGE_SIZE - 5, PAGE_SIZE + 5)).toEqual([0, 1])
    expect(pagesFor(0, 0)).toEqual([0])
  })
})

describe('selection after a refresh', () => {
  it('drops only ids that left the pages read again', () => {
    const sel = { selected: [1, 2, 900], anchor: 2 }
    // 900 sits on a page not read again; 1 was deleted; 2 moved within the view.
    expect(keepAfterReload(sel, [1, 2, 3], [3, 2, 4])).toEqual({ selected: [2, 900], anchor: 2 })
  })
})

describe('marking the query in a hit', () => {
  it('takes the words a reader looks for out of the query', () => {
    expect(queryWords('  Budget "季度报告" -草稿 title:合同* OR x')).toEqual([
      'budget', '季度报告', '季度', '度报', '报告', '合同', 'x',
    ])
  })

  it('cuts the text into marked and plain pieces, markup staying text', () => {
    const pieces = markWords('<b>BUDGET</b> 季度报告', ['budget', '季度报告', '报告'])
    expect(pieces).toEqual([
      { text: '<b>', hit: false },
      { text: 'BUDGET', hit: true },
      { text: '</b> ', hit: false },
      { text: '季度报告', hit: true },
    ])
    expect(markWords('', ['a'])).toEqual([])
    expect(markWords('abc', [])).toEqual([{ text: 'abc', hit: false }])
  })
})
