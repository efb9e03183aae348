// The four skins and the page side of applying one. Token sheets override the classic tokens
// only while the root element carries data-skin="<id>".

export const SLOTS = ['idle', 'open', 'seed', 'empty', 'search', 'wheel', 'sleep', 'celebrate', 'error', 'hero'] as const

export interface SkinManifest {
  id: string
  name: string
  description: string
  version: number
  author: string
  dark: boolean
  preview: string
  swatches: string[]
  tokens?: string
  illustrations?: Partial<Record<Slot, string>>
}

type Slot = (typeof SLOTS)[number]

function own(slots: Slot[]): Partial<Record<Slot, string>> {
  return Object.fromEntries(slots.map((s) => [s, `illustrations/${s}.svg`]))
}

export const SKINS: SkinManifest[] = [
  { id: 'classic', name: '窖窖经典', description: '原汁原味的囤粮快乐', version: 1, author: 'hamlo', dark: false, preview: 'preview.svg', swatches: ['#E8935A', '#FBE0C7', '#B25E23'] },
  { id: 'mint', name: '薄荷糖', description: '清凉薄荷绿，像夏天的一口汽水', version: 1, author: 'hamlo', dark: false, preview: 'preview.svg', swatches: ['#6FBFA8', '#DDF0E9', '#2E6B5A'], tokens: 'tokens.css', illustrations: own(['idle', 'empty', 'celebrate', 'hero']) },
  { id: 'sakura', name: '樱花季', description: '樱花落在粮仓上，春天囤的都是温柔', version: 1, author: 'hamlo', dark: false, preview: 'preview.svg', swatches: ['#E89AAF', '#FBE4EA', '#A2526B'], tokens: 'tokens.css', illustrations: own(['idle', 'empty', 'celebrate', 'hero']) },
  { id: 'ink', name: '墨墨', description: '深夜囤粮模式，护眼不伤肝', version: 1, author: 'hamlo', dark: true, preview: 'preview.svg', swatches: ['#D9A05B', '#38322C', '#F0E8DC'], tokens: 'tokens.css', illustrations: own([...SLOTS]) },
]

const SHEETS: Record<string, Record<string, string>> = {
  mint: {
    bg: '#F2F8F5', primary: '#6FBFA8', 'primary-hover': '#5CAB93', 'primary-soft': '#DDF0E9',
    'primary-strong': '#2E6B5A', mint: '#E8935A', 'mint-soft': '#FBE0C7',
  },
  sakura: {
    bg: '#FBF2F3', primary: '#E89AAF', 'primary-hover': '#D97F97', 'primary-soft': '#FBE4EA',
    'primary-strong': '#9F5169', pink: '#E8935A', 'pink-soft': '#FBE0C7',
  },
  ink: {
    bg: '#2B2622', 'bg-collapsed': '#211D1A', surface: '#38322C', 'surface-2': '#423B33',
    text: '#F0E8DC', 'text-2': '#C9BCA9', 'text-3': '#A5998C', border: '#55493D',
    primary: '#D9A05B', 'primary-hover': '#E4B274', 'primary-soft': '#4A3A26',
    'primary-strong': '#E4B274', 'on-primary': '#2B1D0E', overlay: 'rgba(0, 0, 0, .55)',
    'mint-soft': '#2E4840', 'pink-soft': '#4E2F38', 'pink-strong': '#F2B8C6',
    danger: '#F3968A', 'danger-soft': '#4E2C27', warning: '#E2AE52', 'warning-soft': '#4D3F22',
    success: '#8CC792',
    'shadow-1': '0 1px 3px rgba(0, 0, 0, .4)', 'shadow-2': '0 4px 14px rgba(0, 0, 0, .5)',
    'shadow-3': '0 8px 28px rgba(0, 0, 0, .6)', 'shadow-inset': 'inset 0 0 0 2px var(--hl-primary)',
  },
}

// The light skins' text colours come from the classic set (see tokens.css). Sakura's
// primary-strong was #A2526B and ink's text-3 #97897A, each moved just enough to read at 4.5:1;
// ink brings dark values of its own for every token the page draws with.

// Every token some skin overrides: switching skins clears the previous skin's.
const SHEET_TOKENS = [...new Set(Object.values(SHEETS).flatMap((t) => Object.keys(t)))]

export function tokenSheet(id: string): string {
  const t = SHEETS[id]
  if (!t) return ''
  const body = Object.entries(t)
    .map(([k, v]) => `  --hl-${k}: ${v};`)
    .join('\n')
  return `:root[data-skin="${id}"] {\n${body}\n}\n`
}

// Images a skin brings of its own (assets/mascot/<skin>/<slot>.svg); slots without one keep
// the classic picture.
const ownImages = import.meta.glob('./assets/mascot/*/*.svg', { eager: true, query: '?url', import: 'default' }) as Record<string, string>
const classicImages = import.meta.glob('./assets/mascot/*.svg', { eager: true, query: '?url', import: 'default' }) as Record<string, string>

export function skinImage(id: string, slot: string): string | undefined {
  const skin = SKINS.find((s) => s.id === id)
  if (!skin?.illustrations?.[slot as (typeof SLOTS)[number]]) return undefined
  return ownImages[`./assets/mascot/${id}/${slot}.svg`]
}

export function classicImage(slot: string): string | undefined {
  return classicImages[`./assets/mascot/${slot}.svg`]
}

export function applySkinToPage(id: string, doc: Document = document): boolean {
  const skin = SKINS.find((s) => s.id === id)
  if (!skin) return false
  const root = doc.documentElement
  if (id === 'classic') root.removeAttribute('data-skin')
  else root.setAttribute('data-skin', id)
  // The tokens go on the root element's own style, not into a <style> element: browser mode
  // serves the page with a policy that applies no inline style sheet.
  for (const name of SHEET_TOKENS) root.style.removeProperty(`--hl-${name}`)
  for (const [name, value] of Object.entries(SHEETS[id] ?? {})) {
    root.style.setProperty(`--hl-${name}`, value)
  }
  for (const slot of SLOTS) {
    const prop = `--hl-img-${slot}`
    if (id === 'classic') {
      root.style.removeProperty(prop)
      continue
    }
    const img = skinImage(id, slot) ?? classicImage(slot)
    if (img) root.style.setProperty(prop, `url("${img}")`)
    else root.style.removeProperty(prop)
  }
  root.style.colorScheme = skin.dark ? 'dark' : 'light'
  window.dispatchEvent(new CustomEvent('hl:skin-applied', { detail: id }))
  return true
}
