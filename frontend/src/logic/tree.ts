import type { Node } from '../types'

export interface TreeRow {
  node: Node
  depth: number
  hasChildren: boolean
}

// The fully open tree in display order: siblings by sortOrder, equal orders as listed.
// Folders whose parent is missing are shown at the top level rather than lost.
export function buildTree(nodes: readonly Node[]): TreeRow[] {
  const ids = new Set(nodes.map((n) => n.id))
  const children = new Map<number, Node[]>()
  for (const n of nodes) {
    const parent = n.parentId !== 0 && ids.has(n.parentId) && n.parentId !== n.id ? n.parentId : 0
    if (!children.has(parent)) children.set(parent, [])
    children.get(parent)!.push(n)
  }
  for (const list of children.values()) list.sort((a, b) => a.sortOrder - b.sortOrder) // stable
  const out: TreeRow[] = []
  const seen = new Set<number>()
  const walk = (parent: number, depth: number) => {
    for (const n of children.get(parent) ?? []) {
      if (seen.has(n.id)) continue
      seen.add(n.id)
      const kids = children.get(n.id) ?? []
      out.push({ node: n, depth, hasChildren: kids.length > 0 })
      walk(n.id, depth + 1)
    }
  }
  walk(0, 0)
  return out
}
