// Row selection of the item list: plain click, Ctrl/Command toggle, Shift range from the anchor.

export interface Selection {
  selected: number[]
  anchor: number | null
}

export function clickRow(
  sel: Selection,
  displayed: readonly number[],
  id: number,
  mods: { shift: boolean; ctrl: boolean },
): Selection {
  if (mods.shift && sel.anchor !== null) {
    const a = displayed.indexOf(sel.anchor)
    const b = displayed.indexOf(id)
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a <= b ? [a, b] : [b, a]
      return { selected: displayed.slice(lo, hi + 1), anchor: sel.anchor }
    }
  }
  if (mods.ctrl) {
    const has = sel.selected.includes(id)
    return { selected: has ? sel.selected.filter((x) => x !== id) : [...sel.selected, id], anchor: id }
  }
  return { selected: [id], anchor: id }
}

// What a drag of the row carries; an unselected row becomes the whole selection first.
export function dragRow(sel: Selection, id: number): { ids: number[]; sel: Selection } {
  if (sel.selected.includes(id) && sel.selected.length > 1) return { ids: [...sel.selected], sel }
  if (sel.selected.includes(id)) return { ids: [id], sel }
  return { ids: [id], sel: { selected: [id], anchor: id } }
}

// After a reload only ids that are still listed stay selected.
export function keepListed(sel: Selection, listed: readonly number[]): Selection {
  const set = new Set(listed)
  return { selected: sel.selected.filter((x) => set.has(x)), anchor: sel.anchor }
}

// Ids a drop on a folder carries: "text/item-ids" (JSON array, positive integers kept), else
// "text/item-id".
export function droppedItemIds(idsText: string, idText: string): number[] {
  let ids: number[] = []
  try {
    const v = JSON.parse(idsText)
    if (Array.isArray(v)) ids = v.filter((x) => Number.isInteger(x) && x > 0)
  } catch {
    ids = []
  }
  if (ids.length === 0 && /^\s*\d+\s*$/.test(idText)) {
    const one = Number(idText)
    if (Number.isSafeInteger(one) && one > 0) ids = [one]
  }
  return ids
}

// After some pages were read again, ids that were on them before and are now on no loaded page
// have left the list; every other selected id stays (it may sit on a page not read again).
export function keepAfterReload(
  sel: Selection,
  before: readonly number[],
  loaded: readonly number[],
): Selection {
  const gone = new Set(before)
  for (const id of loaded) gone.delete(id)
  return { selected: sel.selected.filter((x) => !gone.has(x)), anchor: sel.anchor }
}
