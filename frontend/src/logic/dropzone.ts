export interface DropZone {
  itemId: number
  left: number
  top: number
  right: number
  bottom: number
}

// Edges belong to the zone.
export function inZone(zone: DropZone | null, x: number, y: number): boolean {
  return !!zone && zone.left <= x && x <= zone.right && zone.top <= y && y <= zone.bottom
}
