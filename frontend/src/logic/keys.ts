// An Enter that confirms an input method's candidate (Chinese pinyin and the like) reports
// isComposing, or, in some engines, the legacy key code 229.
export function isImeEnter(e: Pick<KeyboardEvent, 'isComposing' | 'keyCode'>): boolean {
  return e.isComposing || e.keyCode === 229
}
