// Geometry of the area picker and the frame overlay, shared by both pages. Two coordinate
// spaces meet here: page pixels (what the overlay page's pointer events and styles use) and
// physical pixels of the display (what the system stores, crops and sends). The pixel ratio
// r converts between them: physical = page × r.

declare const space: unique symbol;

interface Rect<Space extends string> {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly [space]: Space;
}

/** A rectangle in the overlay page's pixels. */
export type PageRect = Rect<'page'>;
/** A rectangle in physical pixels, relative to the top-left pixel of the covered display. */
export type PhysicalRect = Rect<'physical'>;

export interface PagePoint {
  readonly x: number;
  readonly y: number;
}

export function pageRect(x: number, y: number, width: number, height: number): PageRect {
  return { x, y, width, height } as PageRect;
}

export function physicalRect(x: number, y: number, width: number, height: number): PhysicalRect {
  return { x, y, width, height } as PhysicalRect;
}

/** Drags narrower or lower than this many page pixels are taken as stray clicks. */
export const MIN_PICK_SIZE_PX = 10;

/** The rectangle spanned by the drag's start point and the pointer, in either direction. */
export function selectionBetween(start: PagePoint, current: PagePoint): PageRect {
  return pageRect(
    Math.min(start.x, current.x),
    Math.min(start.y, current.y),
    Math.abs(current.x - start.x),
    Math.abs(current.y - start.y),
  );
}

export function isPickable(selection: PageRect): boolean {
  return selection.width >= MIN_PICK_SIZE_PX && selection.height >= MIN_PICK_SIZE_PX;
}

export function toPhysical(rect: PageRect, pixelRatio: number): PhysicalRect {
  return physicalRect(
    Math.round(rect.x * pixelRatio),
    Math.round(rect.y * pixelRatio),
    Math.round(rect.width * pixelRatio),
    Math.round(rect.height * pixelRatio),
  );
}

/** What a released drag sends to the system, or null when the drag is too small to count. */
export function pickedArea(selection: PageRect, pixelRatio: number): PhysicalRect | null {
  return isPickable(selection) ? toPhysical(selection, pixelRatio) : null;
}

/** Physical pixels back to page pixels; deliberately unrounded so the outline sits exactly. */
export function toPage(rect: PhysicalRect, pixelRatio: number): PageRect {
  return pageRect(rect.x / pixelRatio, rect.y / pixelRatio, rect.width / pixelRatio, rect.height / pixelRatio);
}

function isCoordinate(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

/**
 * Reads the frame rectangle as the system sends it: the list [x, y, width, height] from
 * `take_area_frame` or the record { x, y, width, height } of "area-frame://show".
 * Anything else means there is no rectangle to show.
 */
export function parseFrameRect(value: unknown): PhysicalRect | null {
  let parts: unknown[];
  if (Array.isArray(value)) {
    if (value.length !== 4) return null;
    parts = value;
  } else if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    parts = [record.x, record.y, record.width, record.height];
  } else {
    return null;
  }
  const [x, y, width, height] = parts;
  if (!isCoordinate(x) || !isCoordinate(y) || !isCoordinate(width) || !isCoordinate(height)) return null;
  return physicalRect(x, y, width, height);
}

/** Placement of one dim panel, as CSS insets in page pixels against the full page. */
// A type alias rather than an interface, so that it can be handed to a style attribute.
export type PanelBox = {
  top: number;
  left: number;
  right?: number;
  bottom?: number;
  width?: number;
  height?: number;
};

export interface FramePanels {
  above: PanelBox;
  below: PanelBox;
  left: PanelBox;
  right: PanelBox;
}

/**
 * The four panels that dim everything outside the rectangle: full-width bands above and
 * below it, and the two pieces beside it between those bands. Insets keep them right
 * whatever the page's size.
 */
export function framePanels(rect: PageRect): FramePanels {
  const bottomEdge = rect.y + rect.height;
  return {
    above: { top: 0, left: 0, right: 0, height: rect.y },
    below: { top: bottomEdge, left: 0, right: 0, bottom: 0 },
    left: { top: rect.y, left: 0, width: rect.x, height: rect.height },
    right: { top: rect.y, left: rect.x + rect.width, right: 0, height: rect.height },
  };
}

/** The picker's size label: whole page pixels. */
export function pickerSizeLabel(selection: PageRect): string {
  return `${Math.round(selection.width)} × ${Math.round(selection.height)}`;
}

// Page pixels from a division by the ratio may be fractional (801 / 2 = 400.5); two
// decimals are plenty for a label and keep 800 / 3 from printing sixteen digits.
function pagePixelsText(value: number): string {
  return String(Number(value.toFixed(2)));
}

/** The frame's size label, in page pixels. */
export function frameSizeLabel(rect: PageRect): string {
  return `${pagePixelsText(rect.width)} × ${pagePixelsText(rect.height)}`;
}
