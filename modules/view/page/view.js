// The page of `osteotomy view`: the case's meshes from the base64 arrays above, drawn with
// three.js, and the panel. window.kolView offers the same to scripts (the browser tests use it).
(function () {
  'use strict';

  const kolView = { ready: false, firstPictureMs: null, failure: null, timings: { script: performance.now() } };
  window.kolView = kolView;

  const $ = (id) => document.getElementById(id);
  const element = (tag, text, className) => {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (className) e.className = className;
    return e;
  };

  // One binary array from its base64 elements, which are dropped once read.
  function bytesOf(array) {
    const decode = (text) => {
      if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
      const s = atob(text);
      const b = new Uint8Array(s.length);
      for (let i = 0; i < s.length; ++i) b[i] = s.charCodeAt(i);
      return b;
    };
    const parts = array.chunks.map((id) => {
      const e = $(id);
      const part = decode(e.textContent);
      e.remove();
      return part;
    });
    if (parts.length === 1) return parts[0].buffer;
    const all = new Uint8Array(array.bytes);
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all.buffer;
  }

  // Millimetres for people, to so many decimals, never "-0.00"; other numbers to six digits.
  const mm = (v, digits) => (Math.abs(v) < 0.5 * Math.pow(10, -digits) ? 0 : v).toFixed(digits);
  const rounded = (v) => String(Number(v.toPrecision(6)));

  const data = JSON.parse($('kol-scene').textContent);
  const summary = JSON.parse($('kol-summary').textContent);
  if (data.views.length === 0) data.views.push({ name: 'front', looking: 'looking along +y', right: [1, 0, 0], up: [0, 0, 1], toward: [0, -1, 0] });

  // Smoothing edges multiplies a software renderer's work (bench/view_open_bench.py); graphics
  // hardware does it for free. The page's address ending in #smooth asks for it anyway.
  function softwareRendering() {
    const gl = document.createElement('canvas').getContext('webgl');
    if (!gl) return false;
    let name = gl.getParameter(gl.RENDERER);
    const info = /webkit/i.test(name) && gl.getExtension('WEBGL_debug_renderer_info');
    if (info) name = gl.getParameter(info.UNMASKED_RENDERER_WEBGL);
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return /swiftshader|llvmpipe|softpipe|software/i.test(name);
  }

  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: location.hash === '#smooth' || !softwareRendering() });
    kolView.antialias = renderer.getContextAttributes().antialias;
  } catch (error) {
    kolView.failure = 'this browser cannot draw in 3-D (WebGL is not available): ' + error.message;
    $('failure').textContent = kolView.failure;
    $('failure').hidden = false;
  }
  const stage = $('stage');
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1c2028);
  scene.add(new THREE.AmbientLight(0xffffff, 0.35));
  const light = new THREE.DirectionalLight(0xffffff, 0.65);

  // --- the pieces

  const box = new THREE.Box3();
  const pieces = data.pieces.map((piece) => {
    const entry = { name: piece.name, color: piece.color, triangles: piece.triangles, mesh: null,
                    shown: piece.look !== 'hidden', translucent: piece.look === 'translucent' };
    const vertices = new Float32Array(bytesOf(piece.vertices));
    const indices = new Uint32Array(bytesOf(piece.indices));
    if (indices.length === 0) return entry;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(vertices, 3));
    geometry.setIndex(new THREE.BufferAttribute(indices, 1));
    // Flat shading needs no normals and keeps the cut's edges sharp; without highlights a surface
    // keeps its hue wherever it is lit.
    const material = new THREE.MeshPhongMaterial({ color: piece.color, flatShading: true, side: THREE.DoubleSide,
                                                   specular: 0x000000 });
    const mesh = new THREE.Mesh(geometry, material);
    if (piece.matrix) {
      mesh.matrixAutoUpdate = false;
      mesh.matrix.fromArray(piece.matrix);
    }
    mesh.userData.piece = entry;
    mesh.updateMatrixWorld(true);
    geometry.computeBoundingBox();
    box.union(geometry.boundingBox.clone().applyMatrix4(mesh.matrixWorld));
    scene.add(mesh);
    entry.mesh = mesh;
    return entry;
  });

  function applyLook(piece) {
    if (!piece.mesh) return;
    const m = piece.mesh.material;
    piece.mesh.visible = piece.shown;
    m.transparent = piece.translucent;
    m.opacity = piece.translucent ? 0.25 : 1;
    m.depthWrite = !piece.translucent;
    m.needsUpdate = true;
  }
  pieces.forEach(applyLook);
  kolView.timings.meshes = performance.now();

  // --- handlers: spheres, outline, names

  for (const set of data.markerSets) {
    for (const marker of set.markers) box.expandByPoint(new THREE.Vector3(...marker.position));
  }
  if (box.isEmpty()) box.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const center = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-3);

  const markerSets = data.markerSets.map((set) => {
    const group = new THREE.Group();
    const labels = [];
    const sphere = new THREE.SphereBufferGeometry(radius * 0.012, 16, 12);
    const solid = new THREE.MeshBasicMaterial({ color: set.color });
    const hollow = new THREE.MeshBasicMaterial({ color: set.color, wireframe: true });
    const outline = [];
    for (const marker of set.markers) {
      const position = new THREE.Vector3(...marker.position);
      const dot = new THREE.Mesh(sphere, marker.pending ? hollow : solid);
      dot.position.copy(position);
      group.add(dot);
      if (!marker.pending) outline.push(position);
      const label = element('span', marker.pending ? marker.name + ' (pending)' : marker.name,
                            marker.pending ? 'pending' : '');
      label.style.color = set.color;
      $('labels').appendChild(label);
      labels.push({ element: label, position });
    }
    if (outline.length > 1) {
      const line = new THREE.LineLoop(new THREE.BufferGeometry().setFromPoints(outline),
                                      new THREE.LineBasicMaterial({ color: set.color }));
      group.add(line);
    }
    scene.add(group);
    return { name: set.name, color: set.color, count: set.markers.length, group, labels, shown: true };
  });

  // --- cameras, views and controls

  const fov = 30;
  const distance = radius / Math.sin((fov * Math.PI) / 360) * 1.1;
  const halfHeight = radius * 1.1;
  const perspective = new THREE.PerspectiveCamera(fov, 1, radius / 100, distance + radius * 100);
  const orthographic = new THREE.OrthographicCamera(-halfHeight, halfHeight, halfHeight, -halfHeight,
                                                    radius / 100, distance * 4 + radius * 100);
  scene.add(perspective, orthographic);
  let camera = perspective;
  let controls = null;
  let currentView = null;

  function attachLight() {
    camera.add(light);
    camera.add(light.target);
    light.position.set(0.35, 0.55, 1);
    light.target.position.set(0, 0, -1);
  }

  function fitProjection() {
    if (!renderer) return;
    const width = Math.max(stage.clientWidth, 1);
    const height = Math.max(stage.clientHeight, 1);
    renderer.setSize(width, height);
    const aspect = width / height;
    perspective.aspect = aspect;
    perspective.updateProjectionMatrix();
    orthographic.left = -halfHeight * aspect;
    orthographic.right = halfHeight * aspect;
    orthographic.updateProjectionMatrix();
  }

  // OrbitControls orbits about the camera's up at its creation: made anew for every view.
  function makeControls(target) {
    if (controls) controls.dispose();
    if (!renderer) return;
    controls = new THREE.OrbitControls(camera, renderer.domElement);
    controls.target.copy(target);
    controls.screenSpacePanning = true;
    controls.addEventListener('change', requestDraw);
    controls.update();
  }

  function setView(name) {
    const view = data.views.find((v) => v.name === name);
    if (!view) throw new Error('no view named ' + name);
    currentView = view;
    camera.up.set(...view.up);
    camera.position.copy(center).addScaledVector(new THREE.Vector3(...view.toward).normalize(), distance);
    camera.zoom = 1;
    camera.lookAt(center);
    camera.updateProjectionMatrix();
    makeControls(center);
    document.querySelectorAll('#views button').forEach((b) => b.classList.toggle('current', b.textContent === name));
    draw();
  }

  function setOrthographic(on) {
    if ((camera === orthographic) === on) return;
    const target = controls ? controls.target.clone() : center.clone();
    const offset = camera.position.clone().sub(target);
    const away = offset.length();
    const tan = Math.tan((fov * Math.PI) / 360);
    const next = on ? orthographic : perspective;
    next.up.copy(camera.up);
    if (on) {
      // The same height of picture at the target.
      next.zoom = halfHeight / (away * tan);
      next.position.copy(target).addScaledVector(offset.normalize(), Math.max(away, distance));
    } else {
      next.zoom = 1;
      next.position.copy(target).addScaledVector(offset.normalize(), halfHeight / camera.zoom / tan);
    }
    next.lookAt(target);
    next.updateProjectionMatrix();
    camera = next;
    attachLight();
    makeControls(target);
    $('orthographic').checked = on;
    draw();
  }

  // --- drawing

  let drawPending = false;
  function requestDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      draw();
    });
  }

  function draw() {
    if (!renderer) return;
    renderer.render(scene, camera);
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    const p = new THREE.Vector3();
    for (const set of markerSets) {
      for (const label of set.labels) {
        p.copy(label.position).project(camera);
        const visible = set.shown && p.z > -1 && p.z < 1;
        label.element.style.display = visible ? '' : 'none';
        label.element.style.left = ((p.x + 1) / 2) * width + 'px';
        label.element.style.top = ((1 - p.y) / 2) * height + 'px';
      }
    }
  }

  // --- picking

  const raycaster = new THREE.Raycaster();
  const pickMarks = new THREE.Group();
  scene.add(pickMarks);
  let picks = [];

  // The first surface under a page point: an opaque piece before the translucent ones in front of it.
  function surfaceAt(x, y) {
    if (!renderer) return null;
    const rect = renderer.domElement.getBoundingClientRect();
    const ndc = new THREE.Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(ndc, camera);
    const shown = pieces.filter((p) => p.mesh && p.shown).map((p) => p.mesh);
    const hits = raycaster.intersectObjects(shown, false);
    if (hits.length === 0) return null;
    const hit = hits.find((h) => !h.object.userData.piece.translucent) || hits[0];
    return { piece: hit.object.userData.piece.name, point: hit.point.toArray() };
  }

  // A handler argument for a point, in world coordinates or in an osteotomy's own frame.
  function handlerLine(name, point, matrix) {
    const p = new THREE.Vector3(...point);
    if (matrix) p.applyMatrix4(new THREE.Matrix4().getInverse(new THREE.Matrix4().fromArray(matrix)));
    return '--handler ' + name + '=' + [p.x, p.y, p.z].map((v) => mm(v, 3)).join(',');
  }

  function copyButton(input) {
    const button = element('button', 'copy');
    button.type = 'button';
    button.addEventListener('click', () => {
      input.select();
      const fallback = () => document.execCommand('copy');
      if (navigator.clipboard) navigator.clipboard.writeText(input.value).catch(fallback);
      else fallback();
    });
    return button;
  }

  const pickNote = $('picks').firstElementChild;
  function showPicks() {
    const list = $('picks');
    list.textContent = '';
    if (picks.length === 0) list.appendChild(pickNote);
    while (pickMarks.children.length) {
      const mark = pickMarks.children[0];
      pickMarks.remove(mark);
      mark.geometry.dispose();
      mark.material.dispose();
    }
    const colors = [0xff5050, 0x50a0ff];
    picks.forEach((pick, i) => {
      const name = 'P' + (i + 1);
      const dot = new THREE.Mesh(new THREE.SphereBufferGeometry(radius * 0.015, 16, 12),
                                 new THREE.MeshBasicMaterial({ color: colors[i], depthTest: false }));
      dot.renderOrder = 10;
      dot.position.set(...pick.point);
      pickMarks.add(dot);
      const row = element('div', undefined, 'pick');
      row.appendChild(element('p', name + ' on ' + pick.piece + ': (' + pick.point.map((v) => mm(v, 2)).join(', ') + ') mm'));
      const lines = [{ label: '', matrix: null }].concat(
        data.handlerFrames.map((f) => ({ label: 'in the frame of ' + f.name + ':', matrix: f.matrix })));
      for (const line of lines) {
        if (line.label) row.appendChild(element('p', line.label, 'note'));
        const holder = element('div', undefined, 'line');
        const input = element('input');
        input.readOnly = false;
        input.value = handlerLine(name, pick.point, line.matrix);
        input.setAttribute('aria-label', 'handler argument for ' + name);
        holder.append(input, copyButton(input));
        row.appendChild(holder);
      }
      list.appendChild(row);
    });
    if (picks.length === 2) {
      const d = new THREE.Vector3(...picks[0].point).distanceTo(new THREE.Vector3(...picks[1].point));
      list.appendChild(element('p', 'distance P1 to P2: ' + mm(d, 2) + ' mm', 'distance'));
      const line = new THREE.Line(new THREE.BufferGeometry().setFromPoints(picks.map((p) => new THREE.Vector3(...p.point))),
                                  new THREE.LineBasicMaterial({ color: 0xffffff, depthTest: false }));
      line.renderOrder = 10;
      pickMarks.add(line);
    }
    draw();
  }

  // A click picks; a third click starts a new pair.
  function pick(x, y) {
    const found = surfaceAt(x, y);
    if (!found) return null;
    picks = picks.length === 2 ? [found] : picks.concat([found]);
    showPicks();
    return found;
  }

  // --- the panel

  function about() {
    const header = $('about');
    header.appendChild(element('h1', data.plan));
    header.appendChild(element('p', 'plan written ' + data.planWritten));
    header.appendChild(element('p', 'view written ' + data.written));
    header.appendChild(element('p', 'units: millimetres (mm); volumes in mm³', 'note'));
    $('credits').textContent = 'Drawn with three.js r' + THREE.REVISION + ' (MIT licence, its text at the end of this file).';
  }

  function legend() {
    const table = $('legend');
    const checkbox = (checked, title, change) => {
      const box = element('input');
      box.type = 'checkbox';
      box.checked = checked;
      box.title = title;
      box.addEventListener('change', () => change(box.checked));
      return box;
    };
    const row = (color, name, cells) => {
      const tr = element('tr');
      const swatch = element('span', undefined, 'swatch');
      swatch.style.background = color;
      const cell = (node) => {
        const td = element('td');
        if (node) td.appendChild(node);
        tr.appendChild(td);
      };
      cell(swatch);
      cell(element('span', name));
      cells.forEach(cell);
      table.appendChild(tr);
    };
    const head = element('tr');
    ['', '', 'shown', 'see-through'].forEach((t) => head.appendChild(element('td', t, 'note')));
    table.appendChild(head);
    for (const piece of pieces) {
      if (!piece.mesh) {
        row(piece.color, piece.name + ' (empty)', []);
        continue;
      }
      const shown = checkbox(piece.shown, 'show ' + piece.name, (on) => setShown(piece.name, on));
      shown.dataset.piece = piece.name;
      const translucent = checkbox(piece.translucent, 'make ' + piece.name + ' see-through',
                                   (on) => setTranslucent(piece.name, on));
      translucent.dataset.translucent = piece.name;
      piece.boxes = { shown, translucent };
      row(piece.color, piece.name, [shown, translucent]);
    }
    for (const set of markerSets) {
      row(set.color, 'handlers of ' + set.name, [checkbox(true, 'show the handlers of ' + set.name, (on) => {
        set.shown = on;
        set.group.visible = on;
        draw();
      })]);
    }
  }

  // JSON for reading: objects as lists of names and values, numbers rounded (exact on hover); an
  // object of plain values (a handler, a fragment) on one line.
  const plain = (v) => v === null || typeof v !== 'object';
  const flat = (v) => plain(v) || (Array.isArray(v) && v.every(plain));
  const text = (v) => {
    if (v === null) return '—';
    if (typeof v === 'number') return rounded(v);
    if (typeof v === 'boolean') return v ? 'yes' : 'no';
    if (Array.isArray(v)) return '(' + v.map(text).join(', ') + ')';
    return String(v);
  };
  function describe(value) {
    if (flat(value)) {
      const e = element('span', text(value));
      if (typeof value !== 'string') e.title = JSON.stringify(value);
      return e;
    }
    if (Array.isArray(value)) {
      const list = element('ol');
      list.start = 0;
      for (const v of value) list.appendChild(element('li')).appendChild(describe(v));
      return list;
    }
    const entries = Object.entries(value);
    if (entries.length > 0 && entries.every(([, v]) => flat(v))) {
      const e = element('span', entries.map(([k, v]) => (k === 'name' ? text(v) : k + ' ' + text(v))).join(' · '));
      e.title = JSON.stringify(value);
      return e;
    }
    const dl = element('dl');
    for (const [key, v] of entries) {
      // Nested lists take the whole width below their name.
      const wide = flat(v) ? undefined : 'wide';
      dl.appendChild(element('dt', key, wide));
      dl.appendChild(element('dd', undefined, wide)).appendChild(describe(v));
    }
    return dl;
  }

  function panel() {
    about();
    for (const view of data.views) {
      const button = element('button', view.name);
      button.type = 'button';
      button.title = view.looking;
      button.addEventListener('click', () => setView(view.name));
      $('views').appendChild(button);
    }
    $('reset').addEventListener('click', () => setView(data.views[0].name));
    $('orthographic').addEventListener('change', (e) => setOrthographic(e.target.checked));
    legend();
    for (const [key, value] of Object.entries(summary)) {
      const details = element('details');
      details.open = true;
      details.appendChild(element('summary', key));
      details.appendChild(describe(value));
      $('summary').appendChild(details);
    }
  }

  function pieceNamed(name) {
    const piece = pieces.find((p) => p.name === name);
    if (!piece) throw new Error('no piece named ' + name);
    return piece;
  }
  // look: 'shown' or 'translucent'; the legend's box follows.
  function setLook(name, look, on) {
    const piece = pieceNamed(name);
    piece[look] = on;
    if (piece.boxes) piece.boxes[look].checked = on;
    applyLook(piece);
    draw();
  }
  const setShown = (name, on) => setLook(name, 'shown', on);
  const setTranslucent = (name, on) => setLook(name, 'translucent', on);

  // --- start

  panel();
  if (renderer) {
    stage.insertBefore(renderer.domElement, stage.firstChild);
    renderer.domElement.tabIndex = 0;
    attachLight();
    fitProjection();
    setView(data.views[0].name);
    // A click picks; a drag turns the view.
    let down = null;
    renderer.domElement.addEventListener('pointerdown', (e) => { down = { x: e.clientX, y: e.clientY }; });
    renderer.domElement.addEventListener('pointerup', (e) => {
      if (e.button === 0 && down && Math.hypot(e.clientX - down.x, e.clientY - down.y) < 4) pick(e.clientX, e.clientY);
      down = null;
    });
    window.addEventListener('resize', () => {
      fitProjection();
      draw();
    });
    // The first picture is finished when a pixel of it can be read back.
    const gl = renderer.getContext();
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    kolView.timings.drawn = performance.now();
    // The frame after the one whose callbacks run first holds the picture.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      kolView.firstPictureMs = kolView.timings.picture = performance.now();
      kolView.ready = true;
    }));
  } else {
    kolView.ready = true;
  }

  Object.assign(kolView, {
    pieces: () => pieces.map((p) => ({ name: p.name, color: p.color, shown: p.shown, translucent: p.translucent, triangles: p.triangles })),
    setShown,
    setTranslucent,
    views: () => data.views.map((v) => v.name),
    view: () => (currentView ? currentView.name : null),
    setView,
    setOrthographic,
    orthographic: () => camera === orthographic,
    // Page pixel of a world point.
    screenOf: (point) => {
      const rect = renderer.domElement.getBoundingClientRect();
      const p = new THREE.Vector3(...point).project(camera);
      return [rect.left + ((p.x + 1) / 2) * rect.width, rect.top + ((1 - p.y) / 2) * rect.height];
    },
    center: () => center.toArray(),
    surfaceAt,
    pick,
    clearPicks: () => {
      picks = [];
      showPicks();
    },
    picks: () => picks.map((p) => ({ piece: p.piece, point: p.point.slice() })),
    handlerLines: () => Array.from(document.querySelectorAll('#picks input')).map((i) => i.value),
    distance: () => (picks.length === 2 ? new THREE.Vector3(...picks[0].point).distanceTo(new THREE.Vector3(...picks[1].point)) : null),
    draw,
  });
})();
