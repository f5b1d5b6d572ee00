// The browser view of fxhost: shows the window fxhost renders and sends the mouse to it. Every
// event goes to fxhost in order, one request at a time; moves that pile up while a request runs
// are merged into the latest, as a busy host merges mouse moves.
'use strict';

(() => {
  // The effect's cursor codes, as CSS cursors.
  const CURSORS = { 0: 'default', 24: 'ew-resize', 25: 'nwse-resize', 26: 'ns-resize',
                    27: 'nesw-resize' };
  const MIN_ZOOM = 1 / 64;
  const MAX_ZOOM = 64;

  const view = document.getElementById('view');
  const zoomMenu = document.getElementById('zoom');
  const controls = document.getElementById('controls');
  const problemList = document.getElementById('problems');
  const inputs = new Map();  // parameter name -> its elements

  let state = null;
  let chain = Promise.resolve();
  let inFlight = 0;
  let mergeSlot = null;       // the queued request that later moves may replace
  let pressed = null;         // the last window point of a left-button gesture
  let panning = null;
  let lastPointer = null;     // the window point of the last pointer event the page handled
  let shownPicture = 0;       // version the image shows
  let loadingPicture = 0;     // version being loaded, 0: none
  let localProblems = [];
  let idleWaiters = [];
  let readyResolve;
  const ready = new Promise((resolve) => { readyResolve = resolve; });

  function isIdle() {
    return state !== null && inFlight === 0 && loadingPicture === 0 &&
           shownPicture === state.picture;
  }

  function settle() {
    if (!isIdle()) return;
    const waiters = idleWaiters;
    idleWaiters = [];
    waiters.forEach((resolve) => resolve());
  }

  async function call(method, path, body) {
    const options = { method, headers: {} };
    if (body !== undefined) {
      options.headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, options);
    } catch (error) {
      throw new Error('fxhost is not answering (stopped, or the module crashed it)');
    }
    const text = await response.text();
    if (!response.ok) throw new Error(`${response.status}: ${text.trim()}`);
    return JSON.parse(text);
  }

  function addLocalProblem(text) {
    localProblems.push(text);
    if (localProblems.length > 5) localProblems.shift();
    showProblems();
  }

  function run(task) {
    inFlight += 1;
    chain = chain.then(task).then(apply, (error) => addLocalProblem(error.message))
      .finally(() => { inFlight -= 1; settle(); });
  }

  // Requests go out in the order they were asked for.
  function send(path, body) {
    mergeSlot = null;
    run(() => call('POST', path, body));
  }

  // A move that is still waiting is replaced by the newer one of the same kind.
  function sendMerged(path, body, kind) {
    if (mergeSlot !== null && mergeSlot.path === path && mergeSlot.kind === kind) {
      mergeSlot.body = body;
      return;
    }
    const slot = { path, body, kind };
    mergeSlot = slot;
    run(() => {
      if (mergeSlot === slot) mergeSlot = null;
      return call('POST', slot.path, slot.body);
    });
  }

  function showPicture(version) {
    if (loadingPicture !== 0) return;  // the load handler asks again
    loadingPicture = version;
    view.src = `/api/view.png?v=${version}`;
  }

  view.addEventListener('load', () => {
    shownPicture = loadingPicture;
    loadingPicture = 0;
    if (state !== null && state.picture !== shownPicture) showPicture(state.picture);
    settle();
  });
  view.addEventListener('error', () => {
    loadingPicture = 0;
    addLocalProblem('the view picture could not be loaded');
    settle();
  });

  function apply(next) {
    const first = state === null;
    state = next;
    if (first) buildControls();
    view.width = state.window[0];
    view.height = state.window[1];
    view.style.cursor = CURSORS[state.cursor] || 'default';
    document.getElementById('layer').textContent =
      `${state.layer[0]} × ${state.layer[1]} px layer`;
    updateControls();
    updateZoomMenu();
    document.getElementById('render-command').textContent = state.renderCommand;
    if (state.gesture.points.length > 0) {
      document.getElementById('gesture-command').textContent =
        state.gesture.command || 'Shift changed during the drag: no single script repeats it';
    }
    showProblems();
    if (state.picture !== shownPicture) showPicture(state.picture);
    if (first) readyResolve();
  }

  function showProblems() {
    problemList.replaceChildren();
    const texts = (state ? state.problems.map((p) => p.text) : []).concat(localProblems);
    for (const text of texts) {
      const item = document.createElement('li');
      item.textContent = text;
      problemList.append(item);
    }
  }

  // ---- Parameter controls, as the module declared them.

  function buildControls() {
    for (const param of state.params) {
      const row = document.createElement('div');
      row.className = 'control';
      row.dataset.param = param.name;
      const label = document.createElement('label');
      label.textContent = param.kind === 'checkbox' ? param.label : param.name;
      row.append(label);
      const elements = { row };
      if (param.kind === 'checkbox') {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.name = param.name;
        box.addEventListener('change', () => send('/api/param',
          { name: param.name, value: box.checked }));
        label.textContent = '';
        label.append(box, ` ${param.name}`);
        elements.box = box;
      } else {
        const step = param.precision > 0 ? String(10 ** -param.precision) : '1';
        const range = document.createElement('input');
        range.type = 'range';
        range.min = param.sliderMin;
        range.max = param.sliderMax;
        range.step = step;
        range.addEventListener('input', () => sendMerged('/api/param',
          { name: param.name, value: range.value }, `param ${param.name}`));
        const number = document.createElement('input');
        number.type = 'number';
        number.name = param.name;
        number.min = param.validMin;
        number.max = param.validMax;
        number.step = 'any';
        number.addEventListener('change', () => send('/api/param',
          { name: param.name, value: number.value }));
        label.htmlFor = number.id = `param-${param.index}`;
        row.append(range, number);
        if (param.percent) number.title = 'percent';
        elements.range = range;
        elements.number = number;
      }
      controls.append(row);
      inputs.set(param.name, elements);
    }
    controls.addEventListener('submit', (event) => event.preventDefault());
  }

  function updateControls() {
    for (const param of state.params) {
      const elements = inputs.get(param.name);
      if (!elements) continue;
      elements.row.classList.toggle('disabled', param.disabled);
      if (elements.box) {
        elements.box.checked = param.value !== 0;
        elements.box.disabled = param.disabled;
      } else {
        if (document.activeElement !== elements.number) elements.number.value = param.text;
        if (document.activeElement !== elements.range) elements.range.value = param.text;
        elements.number.disabled = param.disabled;
        elements.range.disabled = param.disabled;
      }
    }
  }

  // ---- The view's zoom and pan.

  function updateZoomMenu() {
    const zoom = state.mapping.zoom;
    const match = [...zoomMenu.options].find((o) => Number(o.value) === zoom);
    zoomMenu.value = match ? match.value : 'other';
    const other = zoomMenu.querySelector('option[value=other]');
    other.hidden = Boolean(match);
    other.textContent = `${(zoom * 100).toFixed(1)} %`;
  }

  // Zooms so that the window point (x, y) keeps showing the same composition point.
  function zoomAbout(zoom, x, y) {
    const m = state.mapping;
    const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
    const cx = (x - m.pan[0]) / m.zoom;
    const cy = (y - m.pan[1]) / m.zoom;
    const body = { zoom: next, panX: x - cx * next, panY: y - cy * next };
    sendMerged('/api/view', body, 'view');
    // Wheel steps that follow build on this one.
    state.mapping = { ...m, zoom: next, pan: [body.panX, body.panY] };
  }

  zoomMenu.addEventListener('change', () => {
    if (zoomMenu.value === 'other') return;
    zoomAbout(Number(zoomMenu.value), state.window[0] / 2, state.window[1] / 2);
  });
  document.getElementById('fit').addEventListener('click', () => {
    const zoom = Math.min((state.window[0] - 1) / state.layer[0],
                          (state.window[1] - 1) / state.layer[1]);
    send('/api/view', { zoom, panX: 0, panY: 0 });
  });

  // ---- The mouse, in window pixels: the picture is shown at one CSS pixel per window pixel.

  function windowPoint(event) {
    const box = view.getBoundingClientRect();
    return { x: Math.floor(event.clientX - box.left), y: Math.floor(event.clientY - box.top) };
  }

  function showPosition(point) {
    const m = state.mapping;
    const lx = ((point.x - m.pan[0]) / m.zoom - m.layerPosition[0]) / m.layerScale[0];
    const ly = ((point.y - m.pan[1]) / m.zoom - m.layerPosition[1]) / m.layerScale[1];
    document.getElementById('position').textContent =
      `window ${point.x}, ${point.y} · layer ${lx.toFixed(1)}, ${ly.toFixed(1)}`;
  }

  view.addEventListener('pointerdown', (event) => {
    if (state === null) return;
    const point = windowPoint(event);
    lastPointer = point;
    if (event.button === 1) {
      event.preventDefault();
      panning = { x: event.clientX, y: event.clientY, pan: state.mapping.pan.slice() };
      view.setPointerCapture(event.pointerId);
      return;
    }
    if (event.button !== 0) return;
    view.setPointerCapture(event.pointerId);
    pressed = point;
    send('/api/event', { kind: 'press', x: point.x, y: point.y, shift: event.shiftKey });
  });

  view.addEventListener('pointermove', (event) => {
    if (state === null) return;
    const point = windowPoint(event);
    lastPointer = point;
    showPosition(point);
    if (panning !== null) {
      const body = { zoom: state.mapping.zoom,
                     panX: panning.pan[0] + event.clientX - panning.x,
                     panY: panning.pan[1] + event.clientY - panning.y };
      sendMerged('/api/view', body, 'view');
      return;
    }
    const kind = pressed !== null ? 'drag' : 'cursor';
    if (pressed !== null) pressed = point;
    sendMerged('/api/event', { kind, x: point.x, y: point.y, shift: event.shiftKey }, kind);
  });

  function release(event, point) {
    if (pressed === null) return;
    pressed = null;
    send('/api/event', { kind: 'release', x: point.x, y: point.y, shift: event.shiftKey });
  }

  view.addEventListener('pointerup', (event) => {
    if (event.button === 1 && panning !== null) {
      panning = null;
      return;
    }
    if (event.button === 0) release(event, windowPoint(event));
  });
  // The browser took the pointer away: the drag ends where it last was.
  view.addEventListener('pointercancel', (event) => {
    panning = null;
    if (pressed !== null) release(event, pressed);
  });

  view.addEventListener('wheel', (event) => {
    if (state === null) return;
    event.preventDefault();
    const point = windowPoint(event);
    zoomAbout(state.mapping.zoom * 2 ** (-event.deltaY / 400), point.x, point.y);
  }, { passive: false });
  view.addEventListener('contextmenu', (event) => event.preventDefault());

  // ---- For tests and scripts: the state, the mapping, and when the view has settled.

  function layerToWindow(x, y) {
    const m = state.mapping;
    return { x: (m.layerPosition[0] + x * m.layerScale[0]) * m.zoom + m.pan[0],
             y: (m.layerPosition[1] + y * m.layerScale[1]) * m.zoom + m.pan[1] };
  }

  window.fxView = {
    ready: () => ready,
    // Browsers deliver moves with the next frame: a script waits for its move to arrive here.
    lastPointer: () => lastPointer,
    state: () => state,
    // Resolves once every request has been answered and the picture shows the latest state.
    idle: () => new Promise((resolve) => {
      idleWaiters.push(resolve);
      settle();
    }),
    layerToWindow,
    // Page (client) coordinates of the centre of a window pixel.
    windowToPage: (x, y) => {
      const box = view.getBoundingClientRect();
      return { x: box.left + Math.floor(x) + 0.5, y: box.top + Math.floor(y) + 0.5 };
    },
  };

  run(() => call('GET', '/api/state'));
})();
