// Whether a control's focus ring shows whole: the 2 px accent outline 2 px outside its box, read from
// a picture of the box focused against one of the same box unfocused. Shared by the WebKitGTK page
// runner (tests/webkit) and the browser tests (tests/browser). A picture is {x, y, width, height, rgb}
// in page pixels (the view's top left corner is 0, 0), rgb three bytes a pixel, row after row.
window.QMFocusRing = (() => {
  const ACCENT = [240, 164, 58];
  const MARGIN = 6;

  // The rectangle to take the pictures of: the control's box and a margin round it.
  function area(rect) {
    const x = Math.floor(rect.left) - MARGIN;
    const y = Math.floor(rect.top) - MARGIN;
    return { x, y, width: Math.ceil(rect.right) + MARGIN - x, height: Math.ceil(rect.bottom) + MARGIN - y };
  }

  // The pixels the ring covers for certain: its middle line on each side, 3 px outside the box, along
  // the side's straight part (the corners follow the box's rounding), or the side's middle where the
  // side is all curve.
  function ringPixels(rect, radius) {
    const left = Math.floor(rect.left) - 3;
    const right = Math.ceil(rect.right) + 2;
    const top = Math.floor(rect.top) - 3;
    const bottom = Math.ceil(rect.bottom) + 2;
    const curve = Math.min(radius, rect.width / 2, rect.height / 2) + 4;
    const line = (from, to) => {
      const out = [];
      for (let i = Math.ceil(from + curve); i <= Math.floor(to - curve); i++) out.push(i);
      return out.length ? out : [Math.round((from + to) / 2)];
    };
    return {
      top: line(left, right).map((x) => [x, top]),
      bottom: line(left, right).map((x) => [x, bottom]),
      left: line(top, bottom).map((y) => [left, y]),
      right: line(top, bottom).map((y) => [right, y]),
    };
  }

  function colour(shot, [x, y]) {
    const cx = x - shot.x;
    const cy = y - shot.y;
    if (cx < 0 || cy < 0 || cx >= shot.width || cy >= shot.height) return null;
    const i = (cy * shot.width + cx) * 3;
    return [shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]];
  }

  const accent = (c) => !!c && Math.abs(c[0] - ACCENT[0]) + Math.abs(c[1] - ACCENT[1]) + Math.abs(c[2] - ACCENT[2]) <= 45;
  const radiusOf = (node) => {
    const style = getComputedStyle(node);
    return Math.max(...['TopLeft', 'TopRight', 'BottomLeft', 'BottomRight'].map((c) => parseFloat(style['border' + c + 'Radius']) || 0));
  };
  const allPixels = (rect, radius) => Object.values(ringPixels(rect, radius)).flat();

  // The ring's line shows the accent all round (a picture outside the view shows nothing).
  const ringed = (rect, radius, shot) => allPixels(rect, radius).every((p) => accent(colour(shot, p)));
  // No pixel of the ring's line shows the accent.
  const bare = (rect, radius, shot) => allPixels(rect, radius).every((p) => !accent(colour(shot, p)));

  // What is missing of the ring: '' when it is whole, else each side with its pixels that do not show
  // the accent focused or show it unfocused too.
  function gaps(rect, radius, focused, unfocused) {
    const missing = [];
    for (const [side, pixels] of Object.entries(ringPixels(rect, radius))) {
      const bad = pixels.filter((p) => !accent(colour(focused, p)) || accent(colour(unfocused, p)) || !colour(unfocused, p));
      if (bad.length) missing.push(side + ' ' + bad.length + ' of ' + pixels.length);
    }
    return missing.join(', ');
  }

  // A picture from the runner's answer {x, y, width, height, rgb: base64}.
  function decode(answer) {
    const text = atob(answer.rgb);
    const rgb = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) rgb[i] = text.charCodeAt(i);
    return Object.assign({}, answer, { rgb });
  }

  return { area, radiusOf, ringed, bare, gaps, decode };
})();
