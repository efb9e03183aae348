// Records as the backend sends them (JSON names of the library records).

export interface Item {
  id: number
  kind: string
  title: string
  sender: string
  msgTime: string
  capturedAt: string
  nodeId: number
  tags: string[] | null
  sourcePath: string
  storedPath: string
  fileSize: number
  extracted: number
  extractError: string
  contentText: string
  note: string
  taskStatus: string
  dueAt: string
  priority: string
  category: string
  groupName: string
  transferredTo: string
  schedule: string
  recurrenceMode: string
  seriesId: string
  doneAt: string
}

export interface Node {
  id: number
  parentId: number
  name: string
  sortOrder: number
}

export interface Attachment {
  id: number
  itemId: number
  filename: string
  fileSize: number
  createdAt: string
  extracted: number
  extractError: string
}

export interface TaskEvent {
  id: number
  itemId: number
  eventType: string
  fromValue: string
  toValue: string
  occurredAt: string
  note: string
}

export interface ItemListPage {
  items: Item[] | null
  total: number
}

export interface Tag {
  id: number
  name: string
}

export interface Contact {
  name: string
  msgCount: number
}

export interface SearchHit {
  item: Item
  snippet: string
  score: number
  // a short piece of the attachment text where the query's words occur; empty when none does
  attachmentExcerpt: string
}

export interface SkinInfo {
  id: string
  dark: boolean
}

export const InboxNodeID = 1
