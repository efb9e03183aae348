// A small harness for the page's browser tests: a fresh `hamlo --serve` with its own HOME per
// test, Debian's chromium driven by playwright-core with a fresh profile, and screenshots under
// test-artifacts/.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
export const ARTIFACTS = resolve(here, '..', 'test-artifacts')
export const CHROMIUM = process.env.HAMLO_CHROMIUM || '/usr/bin/chromium'
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
]

export class Server {
  // `home`: a HOME of the caller's own (a benchmark's library), kept when the server stops.
  constructor(binary, { home } = {}) {
    this.binary = binary
    this.ownHome = home
  }

  async start() {
    this.home = this.ownHome ?? mkdtempSync(join(tmpdir(), 'hamlo-e2e-home-'))
    this.proc = spawn(this.binary, ['--serve', '--port', '0'], {
      env: { ...process.env, HOME: this.home, TZ: process.env.TZ || 'Asia/Shanghai' },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    this.stderr = ''
    this.proc.stderr.on('data', (d) => (this.stderr += d))
    this.url = await new Promise((resolveUrl, reject) => {
      let out = ''
      const timer = setTimeout(() => reject(new Error(`no URL line within 30 s; stderr:\n${this.stderr}`)), 30000)
      this.proc.stdout.on('data', (d) => {
        out += d
        const m = out.match(/serving (http:\/\/\S+)/)
        if (m) {
          clearTimeout(timer)
          resolveUrl(m[1])
        }
      })
      this.proc.on('exit', (code) => {
        clearTimeout(timer)
        reject(new Error(`hamlo exited with ${code}; stderr:\n${this.stderr}`))
      })
    })
    const u = new URL(this.url)
    this.origin = u.origin
    this.token = new URLSearchParams(u.hash.slice(1)).get('token')
    return this
  }

  // Calls an operation directly, as the page would.
  async call(op, ...args) {
    const res = await fetch(`${this.origin}/api/call/${op}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Hamlo-Token': this.token },
      body: JSON.stringify(args),
    })
    const body = await res.json().catch(() => null)
    if (!res.ok) throw new Error(body?.error ?? `HTTP ${res.status}`)
    return body
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill('SIGTERM')
      // Generous: the Windows program's wrapper stops it with wine's taskkill, which names the
      // program, not the process, and takes seconds on a busy machine. Killed half-way, its
      // taskkill would go on and end the next test's program as it starts.
      await new Promise((r) => {
        const t = setTimeout(() => {
          this.proc.kill('SIGKILL')
          r()
        }, 30000)
        this.proc.on('exit', () => {
          clearTimeout(t)
          r()
        })
      })
    }
    if (this.home && !this.ownHome) rmSync(this.home, { recursive: true, force: true })
  }
}

export async function openBrowser({ width = 1280, height = 800, scale = 1, timezoneId } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'hamlo-e2e-profile-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: FLAGS,
    headless: true,
    viewport: { width, height },
    deviceScaleFactor: scale,
    ...(timezoneId ? { timezoneId } : {}),
  })
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(8000)
  return {
    page,
    context,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

export function shot(name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  return join(ARTIFACTS, `${name}.png`)
}

export function assert(cond, message) {
  if (!cond) throw new Error(message)
}

export function assertEq(actual, expected, message) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${message}: got ${a}, want ${e}`)
}

export async function waitFor(fn, message, timeout = 8000) {
  const until = Date.now() + timeout
  let last
  while (Date.now() < until) {
    try {
      last = await fn()
      if (last) return last
    } catch (e) {
      last = e
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`)
}

export function binaryOrSkip(path) {
  if (!existsSync(path)) {
    console.log(`page browser tests skipped: ${path} is not built yet`)
    process.exit(0)
  }
  if (!existsSync(CHROMIUM)) {
    console.error(`page browser tests need chromium at ${CHROMIUM} (apt-get install chromium)`)
    process.exit(1)
  }
}

// HAMLO_PAGE_DIR=<built page> serves that page in front of the program's operations, so a page
// can be tried against a program built with an older one. Returns the URL to open.
export async function pageProxy(server) {
  const dir = process.env.HAMLO_PAGE_DIR
  if (!dir) return server.url
  const http = await import('node:http')
  const { readFile } = await import('node:fs/promises')
  const { extname, join, normalize } = await import('node:path')
  const target = new URL(server.origin)
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' }
  const proxy = http.createServer(async (req, res) => {
    if (req.url.startsWith('/api/')) {
      const up = http.request(
        { host: target.hostname, port: target.port, path: req.url, method: req.method, headers: { ...req.headers, host: target.host } },
        (r) => {
          res.writeHead(r.statusCode, r.headers)
          r.pipe(res)
        },
      )
      req.pipe(up)
      return
    }
    const path = normalize(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html'
    try {
      const body = await readFile(join(dir, path))
      res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r))
  server.proxy = proxy
  return `http://127.0.0.1:${proxy.address().port}/${new URL(server.url).hash}`
}

// Runs the tests whose names hold `only` (all when empty) one after another, says how each went,
// and ends the process: status 1 when any failed.
export async function runTests(tests, only) {
  let failed = 0
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue
    const started = Date.now()
    try {
      await t.fn()
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`)
    } catch (e) {
      failed++
      console.log(`FAIL ${t.name}\n     ${e.stack ?? e}`)
    }
  }
  console.log(failed ? `${failed} page browser test(s) failed` : 'page browser tests passed')
  process.exit(failed ? 1 : 0)
}

// A 160×120 picture of soft colour bands, as a PNG: what a dropped screenshot looks like in a row.
function picturePng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    return c >>> 0
  })
  const crc = (buf) => {
    let c = 0xffffffff
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data])
    const len = Buffer.alloc(4)
    len.writeUInt32BE(data.length)
    const sum = Buffer.alloc(4)
    sum.writeUInt32BE(crc(body))
    return Buffer.concat([len, body, sum])
  }
  const [w, h] = [160, 120]
  const raw = Buffer.alloc((w * 3 + 1) * h)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3
      raw[o] = 120 + Math.round((x / w) * 120)
      raw[o + 1] = 180 + Math.round((y / h) * 60)
      raw[o + 2] = 200 - Math.round((x / w) * 80)
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(w, 0)
  ihdr.writeUInt32BE(h, 4)
  ihdr.set([8, 2, 0, 0, 0], 8)
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// Writes that picture under a fresh temporary folder; returns its path.
export function writePicture(name) {
  const path = join(mkdtempSync(join(tmpdir(), 'hamlo-picture-')), name)
  writeFileSync(path, picturePng())
  return path
}

// Whether the program beside which the thumbnail tool ships (the Linux build) makes pictures.
export function hasThumbnailer(binary) {
  return existsSync(join(dirname(binary), 'thumbnailer'))
}
