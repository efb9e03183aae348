// Times as a person reads them, and back. Stored times are RFC 3339 texts with the offset they
// were written with; the page shows them as wall-clock text in that offset ("2026-12-16 08:09",
// or "明天 15:00" when the day is near) and sends what was stored unchanged unless the user
// typed something else.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?([Zz]|[+-]\d{2}:\d{2})$/
const NEAR_DAYS: Record<number, string> = { [-1]: '昨天', 0: '今天', 1: '明天', 2: '后天' }
const WORD_DAYS: Record<string, number> = { 昨天: -1, 今天: 0, 明天: 1, 后天: 2 }

const pad = (n: number) => String(n).padStart(2, '0')

interface Parts {
  date: string // YYYY-MM-DD as written
  clock: string // HH:MM as written
  offsetMinutes: number
  offset: string // "+08:00" or "Z"
}

function parts(t: string): Parts | null {
  const m = RFC3339.exec(t.trim())
  if (!m) return null
  const off = m[7].toUpperCase()
  const offsetMinutes = off === 'Z' ? 0 : (off[0] === '-' ? -1 : 1) * (Number(off.slice(1, 3)) * 60 + Number(off.slice(4, 6)))
  return { date: `${m[1]}-${m[2]}-${m[3]}`, clock: `${m[4]}:${m[5]}`, offsetMinutes, offset: off }
}

// The calendar day of a moment at a fixed offset, as a day number (days since 1970-01-01).
function dayAt(ms: number, offsetMinutes: number): number {
  return Math.floor((ms + offsetMinutes * 60_000) / 86_400_000)
}

function dayOf(date: string): number {
  return Math.floor(Date.parse(`${date}T00:00:00Z`) / 86_400_000)
}

function dateOfDay(day: number): string {
  const d = new Date(day * 86_400_000)
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`
}

// "2026-12-16 08:09"; with near, a day from yesterday to the day after tomorrow (counted in the
// time's own offset) is named instead ("明天 15:00"). Text that is no RFC 3339 time comes back
// unchanged.
export function readableTime(t: string | null | undefined, now = Date.now(), near = false): string {
  const text = t ?? ''
  const p = parts(text)
  if (!p) return text
  if (near) {
    const word = NEAR_DAYS[dayOf(p.date) - dayAt(now, p.offsetMinutes)]
    if (word) return `${word} ${p.clock}`
  }
  return `${p.date} ${p.clock}`
}

// The local offset of the browser at a moment, as "+08:00".
export function localOffset(ms: number): string {
  const minutes = -new Date(ms).getTimezoneOffset()
  const sign = minutes < 0 ? '-' : '+'
  const a = Math.abs(minutes)
  return `${sign}${pad(Math.floor(a / 60))}:${pad(a % 60)}`
}

const WALL = /^(\d{4}-\d{2}-\d{2})\s+(\d{1,2}):(\d{2})$/
const NEAR_WALL = /^(昨天|今天|明天|后天)\s*(\d{1,2}):(\d{2})$/

// A wall-clock text the person typed ("2026-12-16 08:09", "明天 15:00") as [date, HH:MM], the
// near words counted from today in the browser's local time; null for anything else.
function wallClock(text: string, now: number): [string, string] | null {
  const t = text.trim()
  let m = WALL.exec(t)
  if (m) return [m[1], `${pad(Number(m[2]))}:${m[3]}`]
  m = NEAR_WALL.exec(t)
  if (m) {
    const today = dayAt(now, -new Date(now).getTimezoneOffset())
    return [dateOfDay(today + WORD_DAYS[m[1]]), `${pad(Number(m[2]))}:${m[3]}`]
  }
  return null
}

// What goes back for an edited time field (the message time, which the backend takes only as
// RFC 3339): the stored value when the field still shows what it showed, an RFC 3339 time for a
// typed wall-clock time (in the stored time's offset, or the local one), else the text as typed
// for the backend to judge.
export function timeArg(typed: string, stored: string, shown: string, now = Date.now()): string {
  if (typed === shown) return stored
  const w = wallClock(typed, now)
  if (!w) return typed
  const offset = parts(stored)?.offset ?? localOffset(Date.parse(`${w[0]}T${w[1]}:00`))
  return `${w[0]}T${w[1]}:00${offset === 'Z' ? 'Z' : offset}`
}

// What goes back for an edited due field: the stored value when unchanged, a wall-clock text
// the due-date reader takes ("2026-12-16 08:09") for one with a near word and a clock time,
// else the text as typed ("+2d", "明天", "11-05 18:00", ...).
export function dueArg(typed: string, stored: string, shown: string, now = Date.now()): string {
  if (typed === shown) return stored
  const w = NEAR_WALL.test(typed.trim()) ? wallClock(typed, now) : null
  return w ? `${w[0]} ${w[1]}` : typed
}

// The date-time picker's value ("2026-12-16T08:09") for a due text, or '' when it names no
// day and time the page can read.
export function pickerValue(typed: string, stored: string, shown: string, now = Date.now()): string {
  const text = typed === shown ? readableTime(stored) : typed
  const w = wallClock(text, now)
  return w ? `${w[0]}T${w[1]}` : ''
}

// The picker's value as due text the backend reads.
export function fromPicker(value: string): string {
  return value.replace('T', ' ')
}
