// Small text rules shared by the views.

// The 16-character form of a stored time: "2024-01-02 03:04".
export function shortTime(t: string | null | undefined): string {
  return (t ?? '').slice(0, 16).replace('T', ' ')
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

// Tags as typed: both the ASCII and the full-width comma separate them.
export function splitTags(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((s) => s.trim())
    .filter((s) => s !== '')
}

export function joinTags(tags: string[] | null | undefined): string {
  return (tags ?? []).join(',')
}

const kindLabels: Record<string, string> = { text: '消息', image: '图片', file: '文件' }

export function kindLabel(kind: string): string {
  return kindLabels[kind] ?? kind
}
