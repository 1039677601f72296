// Run in the page: the contrast of every visible text against what lies
// under it, as the window draws it. Walks all text nodes (and the values and
// placeholders of text fields), resolves the colour of the text and the
// stack of backgrounds behind it from the computed styles, and gives back
// each text below its level: 4.5:1, or 3:1 for large text (24 px, or
// 18.66 px bold). Text of disabled controls is left out, as the contrast
// guideline leaves it out. While a dialog is open only the dialog counts:
// everything else lies under its backdrop.
return (function () {
  // "#rrggbb", "rgb(…)" and "rgba(…)", and the "color(srgb …)" form that
  // mixed colours compute to.
  function parse(text) {
    const hex = /^\s*#([0-9a-f]{6})\s*$/i.exec(text || '');
    if (hex) {
      const n = parseInt(hex[1], 16);
      return { r: n >> 16, g: (n >> 8) & 255, b: n & 255, a: 1 };
    }
    let m = /rgba?\(([^)]*)\)/.exec(text || '');
    const scale = m ? 1 : 255;
    if (!m) m = /color\(srgb ([^)]*)\)/.exec(text || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0] * scale, g: p[1] * scale, b: p[2] * scale, a: p.length > 3 ? p[3] : 1 };
  }

  function over(top, under) {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  }

  function luminance(c) {
    const lin = (v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  }

  function ratio(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  }

  // The colours an element paints behind its content, topmost first: a
  // gradient over its background colour. Each gradient stop counts, so the
  // worst of them decides.
  function layers(el) {
    const s = getComputedStyle(el);
    const out = [];
    const image = s.backgroundImage;
    if (image && image.includes('gradient')) {
      const stops = (image.match(/rgba?\([^)]*\)|color\(srgb [^)]*\)/g) || []).map(parse).filter(Boolean);
      if (stops.length) out.push(stops);
    }
    const color = parse(s.backgroundColor);
    if (color && color.a > 0) out.push([color]);
    return out;
  }

  // Every backdrop the text may sit on, from its element up to the page:
  // one colour per combination of gradient stops.
  function backdrops(el) {
    const stack = [];
    for (let e = el; e; e = e.parentElement) stack.push(...layers(e));
    let results = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (let i = stack.length - 1; i >= 0; i--) {
      const next = [];
      for (const under of results) for (const top of stack[i]) next.push(over(top, under));
      results = next;
    }
    return results;
  }

  // A filter (brightness, say) changes colours after the styles are
  // computed: text under one can't be measured from them.
  function filtered(el) {
    for (let e = el; e; e = e.parentElement) {
      const f = getComputedStyle(e).filter;
      if (f && f !== 'none') return f;
    }
    return null;
  }

  function opacity(el) {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  }

  function describe(el) {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      const cls = typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : '';
      parts.unshift(e.tagName.toLowerCase() + cls);
    }
    return parts.join(' > ');
  }

  const dialogs = document.querySelectorAll('.backdrop');
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.body;
  const failures = [];
  let checked = 0;

  function check(el, text, color) {
    if (el.closest(':disabled, [aria-disabled=true]')) return;
    const s = getComputedStyle(el);
    if (s.visibility !== 'visible') return;
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const fg = parse(color || s.color);
    if (!fg) return;
    const filter = filtered(el);
    if (filter) {
      failures.push({ text: text.trim().slice(0, 60), ratio: 0, need, fg: 'filter: ' + filter, bg: '', where: describe(el) });
      return;
    }
    fg.a *= opacity(el);
    checked++;
    let worst = Infinity;
    let worstBg = null;
    for (const bg of backdrops(el)) {
      const r = ratio(over(fg, bg), bg);
      if (r < worst) {
        worst = r;
        worstBg = bg;
      }
    }
    if (worst < need) {
      const rgb = (c) => `rgb(${Math.round(c.r)}, ${Math.round(c.g)}, ${Math.round(c.b)})`;
      failures.push({
        text: text.trim().slice(0, 60),
        ratio: Math.round(worst * 100) / 100,
        need,
        fg: rgb(fg),
        bg: rgb(worstBg),
        where: describe(el),
      });
    }
  }

  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const el = node.parentElement;
    if (!el || el.closest('script, style, title')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const visible = [...range.getClientRects()].some((r) => r.width > 0 && r.height > 0);
    if (visible) check(el, node.textContent);
  }
  for (const input of scope.querySelectorAll('input[type=text], input[type=search], input[type=number], input:not([type])')) {
    if (!input.getClientRects().length) continue;
    if (input.value) {
      check(input, input.value);
    } else if (input.placeholder) {
      // The window reports no computed style of a placeholder: the style
      // sheet paints it in the colour of its --placeholder property.
      const color = getComputedStyle(input).getPropertyValue('--placeholder').trim();
      if (color) check(input, input.placeholder, color);
      else failures.push({ text: input.placeholder, ratio: 0, need: 4.5, fg: 'unknown', bg: '', where: describe(input) });
    }
  }
  return { checked, failures };
})();
