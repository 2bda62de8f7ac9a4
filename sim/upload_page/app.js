// Upload page stand-in: the page structure and behaviour the publishing steps rely on.
// The scenario (window.ZSIM, filled in by the server) chooses the language and the page's quirks.
(function () {
  'use strict';
  const S = window.ZSIM || {};
  const opt = (k, d) => (S[k] === undefined || S[k] === '' ? d : S[k]);
  const num = (k, d) => { const v = parseInt(opt(k, ''), 10); return Number.isFinite(v) ? v : d; };
  const flag = (k) => opt(k, '0') === '1';
  const lang = opt('lang', 'es');
  const calLang = opt('cal_lang', lang);
  const es = lang === 'es';
  const T = es ? {
    select: 'Selecciona el video que quieres subir', caption: 'Descripción', sounds: 'Sonidos',
    anchor: 'Agregar enlace', add: 'Agregar', privacy: '¿Quién puede ver este video?',
    opts: ['Todos', 'Amigos', 'Solo yo'], schedule: 'Cuándo publicar', now: 'Ahora', sched: 'Programación',
    more: 'Mostrar más', aigc: 'Contenido generado por IA', disclose: 'Divulgación de contenido',
    check: 'Comprobación de contenido lite', post: 'Publicar', draft: 'Guardar borrador', uploaded: 'Subido',
    addLink: 'Agregar enlace', picker: 'Agrega enlaces al producto', next: 'Siguiente', cancel: 'Cancelar',
    search: 'Buscar productos', discardQ: 'Descartar esta publicación', discard: 'Descartar',
    keep: 'Continuar editando', aiTitle: 'Etiquetado del contenido generado por IA', turnOn: 'Activar',
    save: 'Guardar', recommended: 'Recomendado', favorites: 'Favoritos', export: 'Exportar',
    draftOffer: '¿Continuar editando el video no publicado?', cont: 'Continuar', published: 'Video publicado',
    linkName: 'Nombre del enlace', empty: 'No se encontraron productos'
  } : {
    select: 'Select video to upload', caption: 'Description', sounds: 'Sounds',
    anchor: 'Add link', add: 'Add', privacy: 'Who can watch this video',
    opts: ['Everyone', 'Friends', 'Only you'], schedule: 'When to post', now: 'Now', sched: 'Schedule',
    more: 'Show more', aigc: 'AI-generated content', disclose: 'Disclose video content',
    check: 'Content check lite', post: 'Post', draft: 'Save draft', uploaded: 'Uploaded',
    addLink: 'Add link', picker: 'Add product links', next: 'Next', cancel: 'Cancel',
    search: 'Search products', discardQ: 'Discard this post?', discard: 'Discard',
    keep: 'Keep editing', aiTitle: 'Tagging AI-generated content', turnOn: 'Turn on',
    save: 'Save', recommended: 'Recommended', favorites: 'Favorites', export: 'Export',
    draftOffer: 'Continue editing your unpublished video?', cont: 'Continue', published: 'Video published',
    linkName: 'Link name', empty: 'No products found'
  };
  const MONTHS = {
    es: ['enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio', 'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre'],
    en: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'],
    fr: ['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre']
  };

  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, ...kids) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === 'text') e.textContent = v; else if (k === 'cls') e.className = v; else e.setAttribute(k, v);
    }
    for (const c of kids) e.append(c);
    return e;
  };
  const later = (ms, f) => setTimeout(f, ms);
  const state = {
    file: null, product: null, music: null, privacy: 0, scheduleMode: 'post_now', postClicks: 0,
    accepted: false, aiModalSeen: false
  };

  // Static labels.
  $('select-hint').textContent = T.select;
  $('lbl-caption').textContent = T.caption;
  $('sounds-btn').textContent = T.sounds;
  $('lbl-anchor').textContent = T.anchor;
  $('anchor-add').textContent = T.add;
  $('lbl-privacy').textContent = T.privacy;
  $('lbl-schedule').textContent = T.schedule;
  $('lbl-now').textContent = T.now;
  $('lbl-sched').textContent = T.sched;
  $('more-btn').textContent = T.more;
  $('lbl-aigc').textContent = T.aigc;
  $('lbl-disclose').textContent = T.disclose;
  $('lbl-check').textContent = T.check;
  $('post-btn').textContent = T.post;
  $('draft-btn').textContent = T.draft;
  $('sw-disclose').setAttribute('data-state', opt('commercial', 'checked'));
  if (opt('content_check_state', '') !== '') $('sw-check').setAttribute('data-state', opt('content_check_state', ''));

  // ----- an older browser kernel ----------------------------------------------------------------
  // no_has=1: selectors with ":has(" are refused as invalid, as by kernels from before its support.
  if (flag('no_has')) {
    for (const proto of [Document.prototype, Element.prototype, DocumentFragment.prototype]) {
      for (const name of ['querySelector', 'querySelectorAll', 'matches', 'closest']) {
        const native = proto[name];
        if (typeof native !== 'function') continue;
        Object.defineProperty(proto, name, {
          configurable: true, writable: true,
          value: function (selector) {
            if (String(selector).includes(':has(')) {
              throw new DOMException("Failed to execute '" + name + "': '" + selector + "' is not a valid selector.", 'SyntaxError');
            }
            return native.apply(this, arguments);
          }
        });
      }
    }
  }

  // ----- modal dialogs -------------------------------------------------------------------------
  function modal(title, heading, body, buttons, extraCls) {
    const overlay = el('div', { cls: 'TUXModal-overlay' });
    const attrs = { role: 'dialog', cls: 'TUXModal TUXModal--medium ' + (extraCls || '') };
    if (title) attrs.title = title;
    const dlg = el('div', attrs);
    if (heading) dlg.append(el('h2', { cls: 'TUXModal-title', text: heading }));
    if (body) dlg.append(body);
    const actions = el('div', { cls: 'modal-actions' });
    for (const b of buttons) {
      const btn = el('button', Object.assign({ type: 'button' }, b.attrs || {}), b.text);
      btn.className = 'TUXButton ' + (b.primary ? 'TUXButton--primary' : 'TUXButton--secondary');
      btn.addEventListener('click', () => b.onClick(btn, overlay));
      actions.append(btn);
    }
    dlg.append(actions);
    overlay.append(dlg);
    document.body.append(overlay);
    return { overlay, dlg, close: () => overlay.remove() };
  }

  // ----- leftovers of an earlier attempt -------------------------------------------------------
  function discardConfirm(onDone) {
    const m = modal(T.discardQ, T.discardQ, null, [
      { text: T.keep, onClick: () => m.close() },
      { text: T.discard, primary: true, onClick: () => { m.close(); if (onDone) onDone(); } }
    ]);
  }
  if (flag('stuck_discard')) discardConfirm(null);
  if (flag('draft_popup')) {
    const pop = el('div', { 'data-e2e': 'local_draft_container', cls: 'local-draft' }, el('p', { text: T.draftOffer }));
    const discardBtn = el('button', { type: 'button', cls: 'Button__root Button__root--type-neutral', text: T.discard });
    const contBtn = el('button', { type: 'button', cls: 'Button__root Button__root--type-primary', text: T.cont });
    discardBtn.addEventListener('click', () => discardConfirm(() => pop.remove()));
    contBtn.addEventListener('click', () => pop.remove());
    pop.append(discardBtn, contBtn);
    later(300, () => document.body.append(pop));
  }

  function showJoyride() {
    if ($('react-joyride-portal')) return;
    document.body.append(el('div', { id: 'react-joyride-portal' }, el('div', { cls: 'joyride-tip', text: 'Tip' })));
  }

  // ----- upload ----------------------------------------------------------------------------------
  const uploadMs = num('upload_ms', 1200);
  $('file-input').addEventListener('change', (ev) => {
    const f = ev.target.files[0];
    if (!f) return;
    state.file = { name: f.name, size: f.size };
    // Ways a real page misbehaves once the file is in: a dialog, or a renderer that never returns.
    if (flag('alert_after_file')) later(num('alert_after_ms', 100), () => window.alert(opt('alert_text', 'Upload notice')));
    // freeze_file limits the freeze to a video whose name contains it, so the next video of a batch goes through.
    const freezes = flag('freeze_after_file') && String(f.name).includes(opt('freeze_file', ''));
    if (freezes) later(num('freeze_after_ms', 300), () => { for (;;) { /* frozen */ } });
    $('select-view').classList.add('hidden');
    $('form-view').classList.remove('hidden');
    const total = Math.max(f.size / 1048576, 40);
    const status = $('upload-status');
    const started = Date.now();
    const tick = () => {
      const frac = Math.min(1, (Date.now() - started) / uploadMs);
      status.textContent = '';
      if (frac < 1) {
        status.append(`${(total * frac).toFixed(1)} MB / ${total.toFixed(0)} MB`);
        if (flag('check_during_progress')) status.append(el('span', { 'data-icon': 'Check', text: '✓' }));
        later(150, tick);
      } else {
        status.append(el('span', { 'data-icon': 'Check', text: '✓' }), ' ' + T.uploaded);
        if (opt('joyride', '1') === '1') later(200, showJoyride);
      }
    };
    tick();
    later(Math.min(400, uploadMs), () => { $('post-btn').disabled = false; });
  });

  // ----- caption ---------------------------------------------------------------------------------
  const editor = $('caption-editor');
  editor.addEventListener('input', () => editor.setAttribute('aria-expanded', /[#@]\S*$/.test(editor.textContent) ? 'true' : 'false'));
  editor.addEventListener('keydown', (e) => { if (e.key === 'Escape') editor.setAttribute('aria-expanded', 'false'); });

  // ----- caption: pre-filled text and the select-all chord ----------------------------------------
  // prefill=1: the page puts the video's file name into the caption once the file is in.
  if (flag('prefill')) {
    $('file-input').addEventListener('change', (ev) => {
      const f = ev.target.files[0];
      if (f) editor.textContent = String(f.name).replace(/\.[^.]*$/, '');
    });
  }
  // Like the browser, the page turns the select-all chord into the editing command only when the
  // chord is the one of the system its user agent names (Meta on a Mac, Control elsewhere).
  editor.addEventListener('keydown', (e) => {
    if (e.code !== 'KeyA' || !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    const mac = /Macintosh/.test(navigator.userAgent);
    if (mac ? !e.metaKey : !e.ctrlKey) return;
    const range = document.createRange();
    range.selectNodeContents(editor);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }, true);

  // ----- the found product's name ----------------------------------------------------------------
  // emoji_names=1: a name with a character outside the basic plane across UTF-16 unit 30 (where the
  // link name is cut) and an emoji across unit 200 of its row's text (where the row preview is cut).
  function foundName() {
    if (!flag('emoji_names')) return 'Gel limpiador® facial — edición 250ml!! (oferta especial)';
    const head = 'Serum facial hidratante extra\u{20000}';
    return head + ' ' + 'a'.repeat(199 - head.length - 1) + '\u{1F600} fin';
  }

  // ----- product link ----------------------------------------------------------------------------
  const PAGE_SIZE = 5;
  function fillerRows(page) {
    const rows = [];
    for (let i = 0; i < PAGE_SIZE; i++) {
      const n = page * 10 + i;
      rows.push({ id: '90000000000000' + String(n).padStart(4, '0'), name: 'Producto de muestra ' + n });
    }
    return rows;
  }
  function openAddLink() {
    const m = modal(T.addLink, T.addLink, el('p', { text: 'TikTok Shop' }), [
      { text: T.cancel, onClick: () => m.close() },
      { text: T.next, primary: true, onClick: () => { m.close(); later(300, openPicker); } }
    ]);
  }
  function openPicker() {
    let query = '';
    let pages = [];
    let page = 0;
    let chosen = null;
    let step = 1;
    let linkName = '';
    const body = el('div', { cls: 'picker-body' });
    const m = modal(T.picker, T.picker, body, [
      { text: T.cancel, onClick: () => m.close() },
      { text: T.next, primary: true, onClick: (btn) => primary(btn) }
    ]);
    const primaryBtn = m.dlg.querySelector('.TUXButton--primary');
    primaryBtn.disabled = true;
    const search = el('input', { type: 'text', placeholder: T.search, cls: 'picker-search' });
    search.addEventListener('keydown', (e) => { if (e.key === 'Enter') runSearch(search.value.trim()); });
    const results = el('div', { cls: 'picker-results' });
    body.append(search, results);
    // search_disabled=1: a search box that cannot be filled; search_ms: how long the search takes;
    // turn_fail=1: the next-page arrow looks enabled but never takes a click.
    if (flag('search_disabled')) search.disabled = true;

    function runSearch(q) {
      query = q;
      results.textContent = '';
      later(num('search_ms', 400), () => {
        const wantedPage = num('product_page', 1);
        if (flag('product_missing') || !query) {
          if (wantedPage > 1) pages = [fillerRows(0), fillerRows(1), fillerRows(2)];
          else pages = [];
        } else if (wantedPage > 1) {
          pages = [];
          for (let p = 0; p < Math.max(wantedPage, 4); p++) pages.push(fillerRows(p));
          pages[wantedPage - 1][2] = { id: query, name: foundName() };
        } else {
          pages = [[{ id: query, name: foundName() }]];
        }
        page = 0;
        render();
      });
    }
    function render() {
      results.textContent = '';
      chosen = null;
      primaryBtn.disabled = true;
      if (!pages.length) { results.append(el('div', { cls: 'picker-empty', text: T.empty })); return; }
      const tbody = el('tbody');
      for (const r of pages[page]) {
        const radio = el('input', { type: 'radio', name: 'product' });
        radio.addEventListener('change', () => { chosen = r; primaryBtn.disabled = flag('next_disabled'); });
        tbody.append(el('tr', {}, el('td', {}, radio), el('td', { text: r.name }), el('td', { text: 'ID: ' + r.id })));
      }
      results.append(el('table', {}, el('thead', {}, el('tr', {}, el('th', { text: '' }), el('th', { text: 'Producto' }), el('th', { text: 'ID' }))), tbody));
      if (pages.length > 1) {
        const ul = el('ul', { cls: 'tiktok-pagination' });
        const left = el('li', { cls: 'tiktok-pagination-item tiktok-pagination-item-left-arrow' + (page === 0 ? ' tiktok-pagination-item-disabled' : ''), text: '‹' });
        left.addEventListener('click', () => { if (page > 0) { page--; render(); } });
        ul.append(left);
        pages.forEach((_, i) => {
          const li = el('li', { cls: 'tiktok-pagination-item' + (i === page ? ' tiktok-pagination-item-active' : ''), text: String(i + 1) });
          li.addEventListener('click', () => { page = i; render(); });
          ul.append(li);
        });
        const right = el('li', { cls: 'tiktok-pagination-item tiktok-pagination-item-right-arrow' + (page === pages.length - 1 ? ' tiktok-pagination-item-disabled' : ''), text: '›' });
        right.addEventListener('click', () => { if (page < pages.length - 1) { page++; later(300, render); } });
        if (flag('turn_fail')) right.style.pointerEvents = 'none';
        ul.append(right);
        results.append(ul);
      }
    }
    const nameOk = (v) => !flag('add_disabled') && v.length <= 30 && !/[^\p{L}\p{N}\s]/u.test(v);
    function primary(btn) {
      if (step === 1) {
        if (!chosen) return;
        if (opt('step2', '1') === '0') { commit(); return; }
        step = 2;
        body.textContent = '';
        linkName = chosen.name;
        const nameInput = el('input', { type: 'text', cls: 'link-name' });
        nameInput.value = linkName;
        // The page keeps its own copy of the name and learns of changes only through input events.
        nameInput.addEventListener('input', () => { linkName = nameInput.value; primaryBtn.disabled = !nameOk(linkName); });
        body.append(el('label', { text: T.linkName }), nameInput);
        primaryBtn.textContent = T.add;
        primaryBtn.disabled = !nameOk(linkName);
        return;
      }
      if (!nameOk(linkName)) return;
      commit();
    }
    function commit() {
      primaryBtn.disabled = true;
      if (flag('picker_stuck')) return;
      later(700, () => {
        m.close();
        const chip = opt('chip', 'normal');
        const product = { id: chosen.id, name: step === 2 ? linkName : chosen.name };
        if (chip === 'missing') return;
        later(chip === 'late' ? 5000 : 200, () => {
          state.product = product;
          renderChip();
          
        });
      });
    }
  }
  function renderChip() {
    const anchor = $('anchor');
    anchor.querySelectorAll('.anchor-tag').forEach((n) => n.remove());
    if (!state.product) return;
    anchor.append(el('div', { cls: 'anchor-tag' }, el('div', { cls: 'anchor-tag-label' }, el('span', { text: state.product.name }))));
  }
  $('anchor-add').addEventListener('click', () => later(300, openAddLink));

  // ----- privacy -----------------------------------------------------------------------------------
  const trigger = $('privacy-trigger');
  const list = $('privacy-list');
  const privacyCount = num('privacy_options', 3);
  const renderTrigger = () => { trigger.textContent = T.opts[state.privacy]; };
  renderTrigger();
  trigger.addEventListener('click', () => {
    list.textContent = '';
    for (let i = 0; i < privacyCount; i++) {
      const o = el('div', { role: 'option', 'aria-selected': String(i === state.privacy), text: T.opts[i] });
      o.addEventListener('click', () => { state.privacy = i; renderTrigger(); list.classList.add('hidden'); });
      list.append(o);
    }
    list.classList.remove('hidden');
  });
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') list.classList.add('hidden'); });

  // ----- advanced settings and switches --------------------------------------------------------
  $('more-btn').addEventListener('click', () => later(250, () => {
    $('advanced').classList.remove('collapsed');
    // The linked product drops off when the settings unfold.
    if (opt('chip', '') === 'vanish') { state.product = null; renderChip(); }
  }));
  const flip = (sw) => sw.setAttribute('data-state', sw.getAttribute('data-state') === 'checked' ? 'unchecked' : 'checked');
  $('sw-aigc').addEventListener('click', () => {
    const sw = $('sw-aigc');
    if (sw.getAttribute('data-state') === 'checked') { flip(sw); return; }
    const m = modal(T.aiTitle, T.aiTitle, el('p', { text: 'AI' }), [
      { text: T.cancel, onClick: () => m.close() },
      { text: T.turnOn, primary: true, onClick: () => { m.close(); sw.setAttribute('data-state', 'checked'); } }
    ]);
  });
  $('sw-disclose').addEventListener('click', () => flip($('sw-disclose')));
  $('sw-check').addEventListener('click', () => flip($('sw-check')));

  // ----- music editor ----------------------------------------------------------------------------
  const favorites = (S.favorites === undefined ? 'Summer Vibes|Chill Beat|Noche de Verano' : S.favorites).split('|').map((s) => s.trim()).filter(Boolean);
  let tabSwitches = 0;
  $('sounds-btn').addEventListener('click', () => later(400, openEditor));
  function openEditor() {
    $('form-view').classList.add('hidden');
    const root = el('div', { cls: 'Editor__root', 'data-e2e': 'video_editor' });
    const saveBtn = el('button', { type: 'button', cls: 'TUXButton TUXButton--primary', text: T.save });
    const cancelBtn = el('button', { type: 'button', cls: 'TUXButton TUXButton--secondary', text: T.cancel });
    root.append(el('div', { cls: 'Editor__header' }, el('span', { text: 'Editor' }), el('div', {}, cancelBtn, saveBtn)));
    const tabRec = el('div', { role: 'tab', 'aria-controls': 'panel-recommended', 'aria-selected': 'true', text: T.recommended });
    const tabFav = el('div', { role: 'tab', 'aria-controls': 'panel-favorites', 'aria-selected': 'false', text: T.favorites });
    const panelRec = el('div', { role: 'tabpanel', id: 'panel-recommended', 'data-state': 'active' }, el('p', { text: '—' }));
    const panelFav = el('div', { role: 'tabpanel', id: 'panel-favorites', 'data-state': 'inactive' });
    const select = (fav) => {
      tabRec.setAttribute('aria-selected', String(!fav)); tabFav.setAttribute('aria-selected', String(fav));
      panelRec.setAttribute('data-state', fav ? 'inactive' : 'active'); panelFav.setAttribute('data-state', fav ? 'active' : 'inactive');
      if (fav) renderFavorites();
    };
    // Tabs switch on a real left-button press, as the page's tab component does.
    // tab_stuck=1: the favourites tab never takes the switch.
    tabFav.addEventListener('mousedown', (e) => {
      if (!e.isTrusted || e.button !== 0 || flag('tab_stuck')) return;
      tabSwitches++;
      select(true);
      if (flag('tab_revert') && tabSwitches === 1) later(300, () => select(false));
    });
    tabRec.addEventListener('mousedown', (e) => { if (e.isTrusted && e.button === 0) select(false); });
    const track = el('div', { cls: 'Track__root' });
    const panel = el('div', { cls: 'MusicPanel__root' }, el('div', { cls: 'MusicPanel__tabs', role: 'tablist' }, tabRec, tabFav), panelRec, panelFav);
    const exportBtn = el('button', { type: 'button', cls: 'TUXButton TUXButton--primary', text: T.export });
    exportBtn.addEventListener('click', () => { state.exported = true; });
    const timeline = el('div', { cls: 'Editor__timeline' }, el('div', { cls: 'Editor__tools' }, exportBtn), el('div', { cls: 'Editor__tracks' }, track));
    root.append(el('div', { cls: 'Editor__body' }, panel, timeline));
    function renderFavorites() {
      panelFav.textContent = '';
      const ul = el('div', { role: 'list' });
      favorites.forEach((title, i) => {
        const noAdd = title.startsWith('!');
        const clean = noAdd ? title.slice(1) : title;
        const item = el('div', { role: 'listitem', 'data-item-id': 'fav-' + (i + 1), cls: 'MusicPanelMusicItem__root' },
          el('div', { cls: 'MusicPanelMusicItem__info' }, el('div', { cls: 'MusicPanelMusicItem__infoBasicTitle', text: clean })));
        if (!noAdd) {
          const add = el('button', { type: 'button', cls: 'TUXButton TUXButton--secondary', text: '+' });
          add.addEventListener('click', () => later(300, () => {
            track.textContent = '';
            track.append(el('div', { cls: 'AudioClip__root AudioClip__root--isSelected-true', 'data-title': clean }, el('span', { text: clean })));
            state.pendingMusic = clean;
          }));
          item.append(el('div', { cls: 'MusicPanelMusicItem__operation' }, add));
        }
        ul.append(item);
      });
      panelFav.append(ul);
    }
    const close = () => { root.remove(); later(200, () => $('form-view').classList.remove('hidden')); };
    saveBtn.addEventListener('click', () => { state.music = state.pendingMusic || null; $('music-chip').textContent = state.music || ''; close(); });
    cancelBtn.addEventListener('click', close);
    later(300, () => document.body.append(root));
  }

  // ----- schedule ----------------------------------------------------------------------------------
  const two = (n) => String(n).padStart(2, '0');
  const mxNow = () => {
    const parts = Object.fromEntries(new Intl.DateTimeFormat('en-CA', {
      timeZone: 'America/Mexico_City', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23'
    }).formatToParts(new Date()).map((p) => [p.type, p.value]));
    return { y: +parts.year, m: +parts.month, d: +parts.day, hh: +parts.hour, mm: +parts.minute };
  };
  const dateInput = $('sched-date');
  const timeInput = $('sched-time');
  const minuteStep = num('minute_step', 1);
  let pickedHour = 0; let pickedMinute = 0;
  document.querySelectorAll('input[name="sched"]').forEach((r) => r.addEventListener('change', () => {
    state.scheduleMode = r.value;
    $('schedule-inputs').classList.toggle('hidden', r.value !== 'schedule');
    if (r.value === 'schedule' && !dateInput.value) {
      const n = mxNow();
      dateInput.value = `${n.y}-${two(n.m)}-${two(n.d)}`;
      pickedHour = (n.hh + 1) % 24; pickedMinute = 0;
      timeInput.value = `${two(pickedHour)}:00`;
    }
  }));
  let calendar = null; let timePicker = null;
  const closePickers = () => { if (calendar) { calendar.remove(); calendar = null; } if (timePicker) { timePicker.remove(); timePicker = null; } };
  document.addEventListener('mousedown', (e) => {
    if ((calendar && calendar.contains(e.target)) || (timePicker && timePicker.contains(e.target))) return;
    if (e.target === dateInput || e.target === timeInput) return;
    closePickers();
  });
  dateInput.addEventListener('click', () => {
    closePickers();
    const [y, m] = dateInput.value.split('-').map(Number);
    // cal_opens_ahead: the calendar opens on the month after the input's date.
    let shown = flag('cal_opens_ahead') ? (m === 12 ? { y: y + 1, m: 1 } : { y, m: m + 1 }) : { y, m };
    calendar = el('div', { cls: 'calendar-wrapper' });
    const render = () => {
      calendar.textContent = '';
      const prev = el('span', { cls: 'arrow', text: '‹' });
      const next = el('span', { cls: 'arrow', text: '›' });
      prev.addEventListener('click', () => { shown = shown.m === 1 ? { y: shown.y - 1, m: 12 } : { y: shown.y, m: shown.m - 1 }; later(150, render); });
      next.addEventListener('click', () => { shown = shown.m === 12 ? { y: shown.y + 1, m: 1 } : { y: shown.y, m: shown.m + 1 }; later(150, render); });
      calendar.append(el('div', { cls: 'month-header-wrapper' }, prev,
        el('div', { cls: 'month-header' }, el('span', { cls: 'month-title', text: MONTHS[calLang][shown.m - 1] }), ' ', el('span', { cls: 'year-title', text: String(shown.y) })),
        next));
      const days = el('div', { cls: 'days-wrapper' });
      const first = new Date(Date.UTC(shown.y, shown.m - 1, 1)).getUTCDay();
      for (let i = 0; i < first; i++) days.append(el('span', { cls: 'day empty' }));
      const count = new Date(Date.UTC(shown.y, shown.m, 0)).getUTCDate();
      const today = mxNow();
      const todayKey = today.y * 10000 + today.m * 100 + today.d;
      for (let d = 1; d <= count; d++) {
        const valid = shown.y * 10000 + shown.m * 100 + d >= todayKey && !flag('no_valid_days');
        const value = `${shown.y}-${two(shown.m)}-${two(d)}`;
        const cell = el('span', { cls: 'day' + (valid ? ' valid' : '') + (value === dateInput.value ? ' selected' : ''), text: String(d) });
        if (valid) cell.addEventListener('click', () => {
          if (!flag('date_ignored')) dateInput.value = value;
          const mine = calendar;
          later(100, () => { if (mine) mine.remove(); if (calendar === mine) calendar = null; });
        });
        days.append(cell);
      }
      calendar.append(days);
    };
    render();
    later(300, () => $('schedule-inputs').append(calendar));
  });
  timeInput.addEventListener('click', () => {
    closePickers();
    timePicker = el('div', { cls: 'tiktok-timepicker-time-picker-container' });
    const column = (values, current, onPick) => {
      const listEl = el('div', { cls: 'tiktok-timepicker-option-list' });
      for (const v of values) {
        const item = el('div', { cls: 'tiktok-timepicker-option-item' + (v === current ? ' selected' : ''), text: two(v) });
        // A virtual list: only a real pointer click on an entry inside the visible area selects it.
        item.addEventListener('click', (e) => {
          if (!e.isTrusted) return;
          const r = item.getBoundingClientRect(); const lr = listEl.getBoundingClientRect();
          if (r.top < lr.top - 1 || r.bottom > lr.bottom + 1) return;
          listEl.querySelectorAll('.selected').forEach((n) => n.classList.remove('selected'));
          item.classList.add('selected');
          onPick(v);
        });
        listEl.append(item);
      }
      return listEl;
    };
    const hours = [...Array(24).keys()];
    const minutes = [...Array(60).keys()].filter((m) => m % minuteStep === 0);
    const update = () => { timeInput.value = `${two(pickedHour)}:${two(pickedMinute)}`; };
    timePicker.append(column(hours, pickedHour, (v) => { pickedHour = v; update(); }),
      column(minutes, pickedMinute, (v) => { pickedMinute = v; update(); }));
    later(300, () => $('schedule-inputs').append(timePicker));
  });

  // ----- an unrelated element that mentions success ----------------------------------------------
  // decoy_success=1: a tip whose data-e2e holds "success", shown from the start, long before a post.
  if (flag('decoy_success')) {
    document.body.append(el('div', { 'data-e2e': 'upload_success_tips', cls: 'tips-banner', text: es ? 'Consejos para tener éxito' : 'Tips for success' }));
  }

  // ----- post and draft ----------------------------------------------------------------------------
  function snapshot(kind) {
    return {
      kind, account: S.account || '', caption: editor.textContent, file: state.file, product: state.product,
      music: state.music, privacy: state.privacy, schedule: state.scheduleMode === 'schedule' ? { date: dateInput.value, time: timeInput.value } : null,
      aigc: $('sw-aigc').getAttribute('data-state'), commercial: $('sw-disclose').getAttribute('data-state'),
      content_check: $('sw-check').getAttribute('data-state'), post_clicks: state.postClicks, exported: !!state.exported
    };
  }
  function report(kind) {
    return fetch('/zsim/api/posted', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(snapshot(kind)) })
      .then((r) => r.json()).catch(() => ({ id: 0 }));
  }
  const dialogs = opt('post_dialogs', '').split(',').map((s) => s.trim());
  function dialogOf(kind, onAccept) {
    if (kind === 'ai_label') {
      const m = modal(null, es ? 'Etiqueta de contenido de IA' : 'AI-generated content label', el('p', { text: 'AIGC' }), [
        { text: T.cancel, onClick: () => m.close() },
        { text: T.turnOn, primary: true, attrs: { 'aria-label': T.turnOn === 'Turn on' ? 'Activate label' : 'Activar etiqueta' }, onClick: () => m.close() }]);
    } else if (kind === 'continue') {
      const m = modal(null, es ? '¿Continuar con la publicación?' : 'Continue to post?', el('p', { text: '' }), [
        { text: T.cancel, onClick: () => m.close() },
        { text: T.post, primary: true, attrs: { 'aria-label': es ? 'Publicar' : 'Post now' }, onClick: () => { m.close(); onAccept(); } }]);
    } else if (kind === 'review') {
      const m = modal(null, es ? '¿Continuar publicando antes de la revisión?' : 'Continue publishing before review?', el('p', { text: '' }), [
        { text: T.cancel, onClick: () => m.close() },
        { text: es ? 'Publicar ahora' : 'Publish now', primary: true, onClick: () => { m.close(); onAccept(); } }]);
    } else if (kind === 'restricted') {
      modal(null, es ? 'Es posible que el contenido tenga restricciones' : "Content may be restricted", el('p', { text: 'QR' }), [
        { text: es ? 'Reemplazar' : 'Replace', attrs: { 'aria-label': es ? 'Reemplazar video' : 'Replace video' }, onClick: () => {} },
        { text: 'OK', primary: true, onClick: () => {} }]);
    } else if (kind === 'unknown' || kind === 'unknown_noheading') {
      modal(null, kind === 'unknown' ? "Something's off" : null, el('p', { text: '?' }), [
        { text: 'OK', primary: true, onClick: () => {} }]);
    } else if (kind === 'post_now') {
      // The confirmation some accounts get: the post goes out only once it is answered.
      const m = modal(null, es ? '¿Publicar ahora?' : 'Post now?', el('p', { text: '' }), [
        { text: T.cancel, onClick: () => m.close() },
        { text: es ? 'Publicar ahora' : 'Post now', primary: true, onClick: () => { m.close(); onAccept(); } }]);
    } else if (kind === 'zero') {
      const m = modal(null, 'Hidden', null, [{ text: 'OK', primary: true, onClick: () => {} }]);
      m.dlg.style.display = 'none';
      onAccept();
    } else {
      onAccept();
    }
  }
  function accepted() {
    if (state.accepted) return;
    state.accepted = true;
    const waitDialog = opt('wait_dialog', '');
    if (waitDialog) {
      later(4000, () => dialogOf(waitDialog, succeed));
      return;
    }
    succeed();
  }
  // success=nav_on_check: the page leaves for the content page exactly while the next script that
  // reads its dialogs runs. Awaiting a plain object reads its "then"; an inherited one catches the
  // dialog reader's answer ({type, title}), starts the navigation and never settles, so the script's
  // document goes away under it. Every other awaited object settles at once.
  function navigateOnDialogCheck(url) {
    const install = () => Object.defineProperty(Object.prototype, 'then', { configurable: true, value: trap });
    function trap(resolve) {
      const value = this;
      delete Object.prototype.then;
      if (value && typeof value.type === 'string' && 'title' in value) {
        location.href = url;
        return;
      }
      resolve(value);
      install();
    }
    install();
  }
  const afterDelay = (ms, f) => (ms > 0 ? later(ms, f) : f());
  // success_after_ms: the page takes that long to show the outcome once the post went out.
  // success=freeze: the renderer stops answering right after the post went out.
  function succeed() {
    report('post').then((r) => afterDelay(num('success_after_ms', 0), () => {
      const how = opt('success', 'redirect');
      if (how === 'none') return;
      if (how === 'freeze') { for (;;) { /* frozen */ } }
      if (how === 'nav_on_check') {
        navigateOnDialogCheck('/tiktokstudio/content?post_id=' + (r.id || 0));
        return;
      }
      later(800, () => {
        if (how === 'toast') {
          document.body.append(el('div', { cls: 'Toast Toast--success', role: 'status', text: T.published }));
        } else {
          location.href = '/tiktokstudio/content?post_id=' + (r.id || 0);
        }
      });
    }));
  }
  $('post-btn').addEventListener('click', () => {
    state.postClicks++;
    const kind = dialogs[state.postClicks - 1] || '';
    later(300, () => dialogOf(kind, accepted));
  });
  $('draft-btn').addEventListener('click', () => {
    report('draft').then((r) => later(500, () => { location.href = '/tiktokstudio/content?draft_id=' + (r.id || 0); }));
  });
  // ----- window size, navigation and late pop-ups ----------------------------------------------------
  // long_page: the form sits in the middle of a page taller than any window.
  if (flag('long_page')) {
    const filler = () => el('div', { cls: 'page-filler' });
    $('form-view').prepend(filler());
    $('form-view').append(filler());
  }
  // script_login_ms: that long after the file is set, a script sends the page to the sign-in page.
  if (num('script_login_ms', -1) >= 0) {
    $('file-input').addEventListener('change', () => later(num('script_login_ms', 0), () => {
      location.href = '/login?redirect_url=%2Ftiktokstudio%2Fupload&lang=es';
    }));
  }
  // tour: a guided tour opens over the page when the advanced settings unfold and takes every click
  // until its own button closes it; taken out of the page any other way, it is put back.
  if (flag('tour')) {
    $('more-btn').addEventListener('click', () => later(600, () => {
      const got = el('button', { type: 'button', cls: 'TUXButton TUXButton--primary', text: es ? 'Entendido' : 'Got it' });
      const tip = el('div', { role: 'dialog', cls: 'tour-tip' }, el('p', { text: es ? 'Nuevas opciones' : 'New settings' }), got);
      const overlay = el('div', { cls: 'tour-overlay' }, tip);
      let closed = false;
      got.addEventListener('click', () => { closed = true; overlay.remove(); });
      new MutationObserver(() => { if (!closed && !overlay.isConnected) document.body.append(overlay); })
        .observe(document.body, { childList: true, subtree: true });
      document.body.append(overlay);
    }), { once: true });
  }
  // reload_in_settings: unfolding the advanced settings reloads the page once; the service keeps the
  // uploaded video, so the form comes back ready to post, with nothing of what was filled in.
  if (flag('reload_in_settings')) {
    const kept = sessionStorage.getItem('zsim_kept_file');
    if (kept) {
      state.file = JSON.parse(kept);
      $('select-view').classList.add('hidden');
      $('form-view').classList.remove('hidden');
      $('upload-status').append(el('span', { 'data-icon': 'Check', text: '✓' }), ' ' + T.uploaded);
      $('post-btn').disabled = false;
    } else {
      $('more-btn').addEventListener('click', () => {
        sessionStorage.setItem('zsim_kept_file', JSON.stringify(state.file));
        location.reload();
      });
    }
  }
  // late_continue: a continue-to-post question shows up while the outcome is awaited; the post has
  // gone out already, and confirming it would send the video a second time.
  if (flag('late_continue')) {
    // Well after the one look for a dialog that follows the click, however slow the screenshots are.
    $('post-btn').addEventListener('click', () => later(6000, () => {
      if (state.accepted) dialogOf('continue', () => report('post'));
    }));
  }
})();
