import { afterEach, describe, expect, it } from 'vitest'
import { applySkinToPage, classicImage, skinImage, SKINS, SLOTS, tokenSheet } from './skins'

const root = document.documentElement
const imgOf = (slot: string) => root.style.getPropertyValue(`--hl-img-${slot}`)

afterEach(() => {
  applySkinToPage('classic')
})

describe('applySkinToPage', () => {
  it('puts ink into effect: attribute, its tokens and every image inline, dark scheme, notice', () => {
    const heard: string[] = []
    const listen = (e: Event) => heard.push((e as CustomEvent).detail)
    window.addEventListener('hl:skin-applied', listen)
    expect(applySkinToPage('ink')).toBe(true)
    applySkinToPage('ink')
    window.removeEventListener('hl:skin-applied', listen)
    expect(root.getAttribute('data-skin')).toBe('ink')
    // Inline on the root element: the page's policy applies no <style> element.
    expect(document.querySelectorAll('style')).toHaveLength(0)
    expect(root.style.getPropertyValue('--hl-text')).toBe('#F0E8DC')
    expect(root.style.getPropertyValue('--hl-shadow-inset')).toBe('inset 0 0 0 2px var(--hl-primary)')
    for (const slot of SLOTS) {
      expect(imgOf(slot)).toBe(`url("${skinImage('ink', slot)}")`)
      expect(skinImage('ink', slot)).not.toBe(classicImage(slot))
    }
    expect(root.style.colorScheme).toBe('dark')
    expect(heard).toEqual(['ink', 'ink'])
  })

  it('mint brings four images and keeps the classic ones elsewhere', () => {
    applySkinToPage('mint')
    expect(imgOf('idle')).toBe(`url("${skinImage('mint', 'idle')}")`)
    for (const slot of ['open', 'seed', 'search', 'sleep']) {
      expect(skinImage('mint', slot)).toBeUndefined()
      expect(imgOf(slot)).toBe(`url("${classicImage(slot)}")`)
    }
    expect(root.style.colorScheme).toBe('light')
  })

  it('classic clears the attribute, the tokens and every inline image', () => {
    applySkinToPage('ink')
    expect(applySkinToPage('classic')).toBe(true)
    expect(root.hasAttribute('data-skin')).toBe(false)
    expect(root.style.getPropertyValue('--hl-text')).toBe('')
    for (const slot of SLOTS) expect(imgOf(slot)).toBe('')
    expect(root.style.colorScheme).toBe('light')
  })

  it('a skin leaves none of the previous skin\'s tokens behind', () => {
    applySkinToPage('ink')
    applySkinToPage('mint')
    expect(root.style.getPropertyValue('--hl-primary')).toBe('#6FBFA8')
    expect(root.style.getPropertyValue('--hl-surface')).toBe('')
  })

  it('refuses an unknown id and changes nothing', () => {
    applySkinToPage('sakura')
    expect(applySkinToPage('neon')).toBe(false)
    expect(root.getAttribute('data-skin')).toBe('sakura')
  })
})

describe('skin tables', () => {
  it('lists the four skins in order with their swatches and own slots', () => {
    expect(SKINS.map((s) => [s.id, s.dark, Object.keys(s.illustrations ?? {}).length])).toEqual([
      ['classic', false, 0],
      ['mint', false, 4],
      ['sakura', false, 4],
      ['ink', true, 10],
    ])
    expect(tokenSheet('classic')).toBe('')
    expect(tokenSheet('mint')).toContain('--hl-mint: #E8935A;')
    expect(tokenSheet('sakura')).toContain('--hl-pink-soft: #FBE0C7;')
  })

  it('ships every image the manifest names', () => {
    for (const s of SKINS)
      for (const slot of Object.keys(s.illustrations ?? {}))
        expect(skinImage(s.id, slot)).toMatch(/svg/)
    for (const slot of SLOTS) expect(classicImage(slot)).toMatch(/svg/)
  })
})

// WCAG 2 contrast of two opaque colours given as #RRGGBB.
function luminance(hex: string): number {
  const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
  const [r, g, b] = c.map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
function contrast(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p)
  return (x + 0.05) / (y + 0.05)
}
const token = (sheet: string, name: string) => sheet.match(new RegExp(`--hl-${name}: (#[0-9A-Fa-f]{6});`))![1]

describe('ink contrast', () => {
  it('main text about 12.6:1 and secondary text about 8:1 on the background', () => {
    const ink = tokenSheet('ink')
    const main = contrast(token(ink, 'text'), token(ink, 'bg'))
    const second = contrast(token(ink, 'text-2'), token(ink, 'bg'))
    expect(main).toBeGreaterThanOrEqual(7)
    expect(main).toBeCloseTo(12.6, 0)
    expect(second).toBeGreaterThanOrEqual(4.5)
    expect(second).toBeCloseTo(8.0, 0)
    // on the panels too
    expect(contrast(token(ink, 'text'), token(ink, 'surface'))).toBeGreaterThanOrEqual(7)
  })
})
