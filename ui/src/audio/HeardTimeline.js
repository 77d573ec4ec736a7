// Which frame of the track a listener is about to hear, from the blocks the
// stage's node was given. While it is connected and the context runs, the
// node plays its blocks back to back, one block behind the callback that
// filled it; disconnected, it keeps its place in them. So block k sounds from
// anchor + k blocks, and a context time tells the node's place.
//
// A block's playbackTime is when it starts sounding if the page handled its
// callback at once, later if not: the anchor of a run is the earliest that
// any of its blocks allows. Times are context seconds, places node frames
// since block 0 began, sources frames of the track.
const KEPT_BLOCKS = 4;

export class HeardTimeline {
  constructor(blockFrames, sampleRate) {
    this._blockFrames = blockFrames;
    this._rate = sampleRate;
    // The latest blocks: { index, spans: [{ at, frames, from, to }] }, each
    // span a run of the block's frames that came from from..to of the track.
    this._blocks = [];
    this._count = 0;
    // Only what came after the latest move is owed: the listener never hears
    // the rest of the span before it.
    this._mark = { place: 0, source: 0 };
    this._anchor = null;
    this._running = false;
    this._place = null;
  }

  // A block filled; playbackTime as its callback event gave it.
  rendered(spans, playbackTime) {
    const index = this._count++;
    this._blocks.push({ index, spans });
    if (this._blocks.length > KEPT_BLOCKS) this._blocks.shift();
    if (!this._running || !Number.isFinite(playbackTime)) return;
    const anchor = playbackTime - (index * this._blockFrames) / this._rate;
    if (this._anchor === null || anchor < this._anchor) this._anchor = anchor;
  }

  // The stage moved to `source`, `inBlock` frames into the block being filled
  // (0 between blocks).
  moved(source, inBlock = 0) {
    this._mark = { place: this._count * this._blockFrames + inBlock, source };
  }

  // The node connected at context time t: what it holds plays from now.
  start(t) {
    if (this._running) return;
    this._running = true;
    this._anchor = this._place === null ? null : t - this._place / this._rate;
    this._place = null;
  }

  // The node disconnected at context time t: its place in its blocks.
  stop(t) {
    if (!this._running) return;
    this._running = false;
    this._place = this._anchor === null ? null : Math.max(0, (t - this._anchor) * this._rate);
  }

  // The first frame of the track not heard, as of the last stop.
  heard() {
    const place = this._place;
    const mark = this._mark;
    if (place === null || place < mark.place) return mark.source;
    const index = Math.floor(place / this._blockFrames);
    const last = this._blocks.at(-1);
    // Past every block given (the page fell behind): the end of the last,
    // unless the stage has moved since.
    if (!last || index > last.index) {
      return last && mark.place < this._count * this._blockFrames ? last.spans.at(-1).to : mark.source;
    }
    const block = this._blocks.find((b) => b.index === index) ?? this._blocks[0];
    const offset = block.index === index ? place - index * this._blockFrames : 0;
    let span = block.spans[0];
    for (const s of block.spans) if (s.at <= offset) span = s;
    if (offset >= span.at + span.frames) return span.to;
    return span.from + ((span.to - span.from) * (offset - span.at)) / span.frames;
  }
}
