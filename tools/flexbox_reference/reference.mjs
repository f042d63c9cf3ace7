// Lays out flexbox trees with an independent engine, for the layout tests.
// Input (the file named by the first argument, else stdin): JSON [{ "width": W, "height": H, "root": node }, ...] where a node is
// { "direction": "row"|"column", "justify": "start"|"end"|"center"|
//   "space-between"|"space-around"|"space-evenly", "align": "start"|"end"|
//   "center"|"stretch", "alignSelf": (same, optional), "position":
//   "relative"|"absolute", "width"/"height"/"minWidth"/"minHeight"/"maxWidth"/
//   "maxHeight": number (pixels) | "N%" | absent (automatic), "left"/"top":
//   number, "aspectRatio": number, "grow", "shrink": number, "gap": [column,
//   row], "padding"/"margin": [left, right, top, bottom], "children": [...] }.
// stdout: per tree, one line "x y width height" per node in pre-order (offsets
// from the parent), then an empty line.
import { readFileSync } from 'node:fs';
import Yoga, { Align, Direction, Edge, FlexDirection, Gutter, Justify, PositionType, Wrap } from 'yoga-layout';

const justify = {
  start: Justify.FlexStart, end: Justify.FlexEnd, center: Justify.Center,
  'space-between': Justify.SpaceBetween, 'space-around': Justify.SpaceAround, 'space-evenly': Justify.SpaceEvenly,
};
const align = { start: Align.FlexStart, end: Align.FlexEnd, center: Align.Center, stretch: Align.Stretch };

const config = Yoga.Config.create();
config.setPointScaleFactor(0); // no rounding to a pixel grid

function build(spec) {
  const node = Yoga.Node.create(config);
  node.setFlexDirection(spec.direction === 'column' ? FlexDirection.Column : FlexDirection.Row);
  node.setFlexWrap(Wrap.NoWrap);
  node.setJustifyContent(justify[spec.justify ?? 'start']);
  node.setAlignItems(align[spec.align ?? 'stretch']);
  if (spec.alignSelf) node.setAlignSelf(align[spec.alignSelf]);
  node.setPositionType(spec.position === 'absolute' ? PositionType.Absolute : PositionType.Relative);
  for (const key of ['width', 'height', 'minWidth', 'minHeight', 'maxWidth', 'maxHeight']) {
    if (spec[key] !== undefined) node['set' + key[0].toUpperCase() + key.slice(1)](spec[key]);
  }
  if (spec.width === undefined) node.setWidthAuto();
  if (spec.height === undefined) node.setHeightAuto();
  if (spec.left !== undefined) node.setPosition(Edge.Left, spec.left);
  if (spec.top !== undefined) node.setPosition(Edge.Top, spec.top);
  if (spec.aspectRatio !== undefined) node.setAspectRatio(spec.aspectRatio);
  node.setFlexGrow(spec.grow ?? 0);
  node.setFlexShrink(spec.shrink ?? 1);
  node.setFlexBasisAuto();
  const [gapColumn, gapRow] = spec.gap ?? [0, 0];
  node.setGap(Gutter.Column, gapColumn);
  node.setGap(Gutter.Row, gapRow);
  const edges = [Edge.Left, Edge.Right, Edge.Top, Edge.Bottom];
  (spec.padding ?? [0, 0, 0, 0]).forEach((v, i) => node.setPadding(edges[i], v));
  (spec.margin ?? [0, 0, 0, 0]).forEach((v, i) => node.setMargin(edges[i], v));
  (spec.children ?? []).forEach((c, i) => node.insertChild(build(c), i));
  return node;
}

function collect(node, out) {
  out.push([node.getComputedLeft(), node.getComputedTop(), node.getComputedWidth(), node.getComputedHeight()]);
  for (let i = 0; i < node.getChildCount(); i++) collect(node.getChild(i), out);
}

let input = '';
if (process.argv[2]) {
  input = readFileSync(process.argv[2], 'utf8');
} else {
  process.stdin.setEncoding('utf8');
  for await (const chunk of process.stdin) input += chunk;
}
let text = '';
for (const tree of JSON.parse(input)) {
  const root = build(tree.root);
  root.calculateLayout(tree.width, tree.height, Direction.LTR);
  const boxes = [];
  collect(root, boxes);
  for (const b of boxes) text += b.map((v) => +v.toFixed(4)).join(' ') + '\n';
  text += '\n';
  root.freeRecursive();
}
process.stdout.write(text);
