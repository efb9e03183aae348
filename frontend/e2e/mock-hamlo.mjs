#!/usr/bin/env node
// A stand-in for `hamlo --serve` with the same command line and HTTP contract, holding a small
// library in memory. It lets the page be developed and its browser tests be tried before the
// real backend is built; the real tests run against build/src/hamlo.
//   e2e/mock-hamlo.mjs --serve --port 0
import { createServer } from 'node:http'
import { readFileSync, existsSync, mkdirSync, writeFileSync, statSync } from 'node:fs'
import { join, extname, resolve, dirname, basename } from 'node:path'
import { fileURLToPath } from 'node:url'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist')
const portArg = process.argv.indexOf('--port')
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 8765
const token = process.env.HAMLO_TOKEN || randomBytes(16).toString('hex')
const uploads = join(process.env.HOME || tmpdir(), '.hamlo-mock-uploads')

const pad = (n) => String(n).padStart(2, '0')
const now = () => {
  const d = new Date()
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}+08:00`
}

let nextId = 1
const nodes = [{ id: 1, parentId: 0, name: '收件箱', sortOrder: 0 }]
let nextNode = 2
const items = []
const attachments = []
let nextAtt = 1
const settings = {}
const clients = new Set()

function emit(name, payload) {
  for (const res of clients) res.write(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`)
}

function newItem(p) {
  const it = {
    id: nextId++, kind: 'text', title: '', sender: '', msgTime: now(), capturedAt: now(), nodeId: 1, tags: [],
    sourcePath: '', storedPath: '', fileSize: 0, extracted: 0, extractError: '', contentText: '', note: '',
    taskStatus: '', dueAt: '', priority: '', category: '', groupName: '', transferredTo: '', schedule: '',
    recurrenceMode: '', seriesId: '', doneAt: '', ...p,
  }
  it.title = it.title || it.contentText.split('\n')[0].slice(0, 30)
  items.push(it)
  return it
}

function parseDue(text) {
  const m = /^\+(\d+)([hd])$/.exec(text.trim())
  if (m) {
    const d = new Date(Date.now() + Number(m[1]) * (m[2] === 'h' ? 3600e3 : 86400e3))
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:00+08:00`
  }
  if (/^\d{4}-\d\d-\d\dT/.test(text)) return text
  throw new Error('无法识别的日期格式')
}

const header = /^(\S+) (\d{4})[-/](\d{1,2})[-/](\d{1,2}) (\d{1,2}):(\d{2})(?::\d{2})?$/
function captureText(text) {
  const msgs = []
  for (const line of text.split('\n')) {
    const m = header.exec(line.trim())
    if (m) msgs.push({ sender: m[1], time: `${m[2]}-${pad(m[3])}-${pad(m[4])}T${pad(m[5])}:${m[6]}:00+08:00`, lines: [] })
    else if (msgs.length) msgs[msgs.length - 1].lines.push(line)
    else msgs.push({ sender: '', time: now(), lines: [line] })
  }
  const ids = msgs.map((m) => newItem({ sender: m.sender, msgTime: m.time, contentText: m.lines.join('\n').trim() }).id)
  emit('item-saved', { ids })
  return ids
}

const get = (id) => {
  const it = items.find((i) => i.id === id)
  if (!it) throw new Error('not found')
  return it
}

const ops = {
  Ping: () => 'pong',
  ExpandWindow: () => null,
  CollapseWindow: () => null,
  GetSetting: (k) => settings[k] ?? '',
  SetSetting: (k, v) => ((settings[k] = v), null),
  ListNodes: () => nodes,
  CreateNode: (parent, name) => {
    const sib = nodes.filter((n) => n.parentId === parent)
    const n = { id: nextNode++, parentId: parent, name, sortOrder: sib.length }
    nodes.push(n)
    return n.id
  },
  RenameNode: (id, name) => {
    if (id === 1) throw new Error('不能重命名收件箱')
    nodes.find((n) => n.id === id).name = name
    return null
  },
  DeleteNode: (id) => {
    if (id === 1) throw new Error('不能删除收件箱')
    const n = nodes.find((x) => x.id === id)
    for (const c of nodes) if (c.parentId === id) c.parentId = n.parentId
    for (const it of items) if (it.nodeId === id) it.nodeId = 1
    nodes.splice(nodes.indexOf(n), 1)
    return null
  },
  MoveNodeOrder: (id, delta) => {
    const n = nodes.find((x) => x.id === id)
    const sib = nodes.filter((x) => x.parentId === n.parentId).sort((a, b) => a.sortOrder - b.sortOrder)
    const i = sib.indexOf(n)
    const j = i + delta
    if (j < 0 || j >= sib.length) return null
    ;[sib[i], sib[j]] = [sib[j], sib[i]]
    sib.forEach((s, k) => (s.sortOrder = k))
    return null
  },
  ListItems: (node, _page, size, withTasks) => {
    const sel = items.filter((i) => i.nodeId === node && (withTasks || !i.taskStatus)).sort((a, b) => b.id - a.id)
    return { items: sel.slice(0, size).map((i) => ({ ...i, contentText: '' })), total: sel.length }
  },
  GetItem: (id) => get(id),
  CreateItem: (sender, time, content, node, tags, note) => {
    if (!content.trim()) throw new Error('正文不能为空')
    return newItem({ sender, msgTime: time || now(), contentText: content, nodeId: node, tags: [...tags].sort(), note }).id
  },
  SaveItemEdit: (id, sender, time, title, content, note, tags) => {
    if (!content.trim()) throw new Error('正文不能为空')
    Object.assign(get(id), { sender, msgTime: time, title, contentText: content, note, tags: [...tags].sort() })
    return null
  },
  MoveItems: (ids, node) => {
    for (const id of ids) get(id).nodeId = node
    return null
  },
  DeleteItem: (id) => (items.splice(items.indexOf(get(id)), 1), null),
  SavePastedText: (text) => captureText(text),
  SaveDroppedPaths: (paths) => {
    const ids = paths.map((p) => {
      const it = newItem({ kind: 'file', title: basename(p), contentText: '', sourcePath: p, extracted: 2 })
      attachments.push({ id: nextAtt++, itemId: it.id, filename: basename(p), fileSize: statSync(p).size, createdAt: now(), extracted: 2, extractError: '' })
      return it.id
    })
    emit('item-saved', { ids })
    return ids
  },
  AddAttachments: (itemId, paths) => {
    const added = paths.map((p) => {
      const a = { id: nextAtt++, itemId, filename: basename(p), fileSize: statSync(p).size, createdAt: now(), extracted: 1, extractError: '' }
      attachments.push(a)
      return a
    })
    emit('attachments-updated', { itemId })
    return added
  },
  ListAttachments: (itemId) => attachments.filter((a) => a.itemId === itemId),
  DeleteAttachment: (id) => {
    const a = attachments.find((x) => x.id === id)
    attachments.splice(attachments.indexOf(a), 1)
    emit('attachments-updated', { itemId: a.itemId })
    return null
  },
  OpenAttachment: () => null,
  MarkAsTask: (id, due, priority, category, group, schedule, mode) => {
    const d = parseDue(due)
    Object.assign(get(id), { taskStatus: 'open', dueAt: d, priority, category, groupName: group, schedule, recurrenceMode: mode })
    return null
  },
  SaveTaskFields: (id, due, priority, category, group, to, schedule, mode) => {
    Object.assign(get(id), { dueAt: parseDue(due), priority, category, groupName: group, transferredTo: to, schedule, recurrenceMode: mode })
    return null
  },
  ListTasks: (filter) =>
    items.filter((i) => i.taskStatus && (filter === 'all' || (filter === 'active' ? i.taskStatus === 'open' : i.taskStatus === 'done'))),
  GetTaskEvents: () => [],
  SuggestTaskValues: () => [],
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' }

const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x')
  const send = (status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(body))
  }
  if (url.pathname.startsWith('/api/')) {
    const given = req.headers['x-hamlo-token'] || url.searchParams.get('token')
    if (given !== token) return send(401, { error: 'missing or wrong token' })
  }
  const chunks = []
  for await (const c of req) chunks.push(c)
  const body = Buffer.concat(chunks)
  if (url.pathname.startsWith('/api/call/')) {
    const op = decodeURIComponent(url.pathname.slice('/api/call/'.length))
    if (!ops[op]) return send(404, { error: `unknown operation ${op}` })
    try {
      return send(200, (await ops[op](...JSON.parse(body.toString() || '[]'))) ?? null)
    } catch (e) {
      return send(400, { error: e.message })
    }
  }
  if (url.pathname === '/api/upload') {
    mkdirSync(uploads, { recursive: true })
    const dir = join(uploads, randomBytes(6).toString('hex'))
    mkdirSync(dir)
    const path = join(dir, basename(url.searchParams.get('name') || 'file'))
    writeFileSync(path, body)
    return send(200, { path })
  }
  if (url.pathname === '/api/events') {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' })
    res.write(': connected\n\n')
    clients.add(res)
    req.on('close', () => clients.delete(res))
    return
  }
  const file = join(dist, url.pathname === '/' ? 'index.html' : url.pathname)
  if (!file.startsWith(dist) || !existsSync(file)) return send(404, { error: 'not found' })
  res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' })
  res.end(readFileSync(file))
})

server.listen(port, '127.0.0.1', () => {
  console.log(`serving http://127.0.0.1:${server.address().port}/#token=${token}`)
})
process.on('SIGTERM', () => process.exit(0))
