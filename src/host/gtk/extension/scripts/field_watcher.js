((ask, done, sent) => {
  const plainTypes = ['text', 'search', 'email', 'tel', 'url'];
  const privatePurpose = /(^|\s)(off|one-time-code|current-password|new-password|cc-\S*)(\s|$)/i;
  // Where this document sits in the page's main frame, or null when a frame on the way is
  // from another origin (its frameElement is not ours to see).
  const offsetInPage = () => {
    let x = 0, y = 0;
    for (let view = window; view !== view.parent; view = view.parent) {
      const holder = view.frameElement;
      if (!holder) return null;
      const box = holder.getBoundingClientRect();
      x += box.left + holder.clientLeft;
      y += box.top + holder.clientTop;
    }
    return [x, y];
  };
  const autocompleteOf = (field) => {
    const own = field.getAttribute('autocomplete');
    if (own !== null) return own;
    return field.form ? (field.form.getAttribute('autocomplete') || '') : '';
  };
  const nameOf = (field) => field.name || field.id;
  // Fields that were password fields: a page may show a password by turning its field
  // into a text field, and the value is a secret all the same. Type changes are watched on
  // the fields in the document, and a field is noted as the user focuses it or types in
  // it, so that one changed while out of the document is known too. Insertions are not
  // watched: every node the page adds, from the parser's first to all a script-built page
  // ever makes, would pass through this world and keep a wrapper here.
  const wasPassword = new WeakSet();
  const notePassword = (node) => {
    if (node instanceof HTMLInputElement && node.type === 'password') wasPassword.add(node);
  };
  const noteChanges = (records) => {
    for (const record of records) {
      if ((record.oldValue || '').toLowerCase() === 'password') wasPassword.add(record.target);
      notePassword(record.target);
    }
  };
  const typeChanges = new MutationObserver(noteChanges);
  typeChanges.observe(document, {subtree: true, attributes: true, attributeFilter: ['type'],
                                 attributeOldValue: true});
  // Changes not yet delivered: the page may switch a type and send in one go.
  const catchUp = () => noteChanges(typeChanges.takeRecords());
  const isSecret = (field) => field instanceof HTMLInputElement &&
      (field.type === 'password' || wasPassword.has(field));
  const isTextField = (field) => field instanceof HTMLInputElement &&
      plainTypes.includes(field.type) && !field.disabled && !field.readOnly &&
      nameOf(field) !== '' && !privatePurpose.test(autocompleteOf(field)) &&
      !wasPassword.has(field);
  // The page's own suggestions come first: a datalist, or a list it says it shows.
  const suggestsItself = (field) =>
      field.list !== null || field.getAttribute('aria-expanded') === 'true';

  let current = null;  // {field, ask}: the field the program was last asked about
  let filling = false;
  const finish = () => {
    if (current && current.ask) done(current.ask);
    if (current) current.ask = 0;
  };
  // Whether the field can be seen where it is: not (nearly) transparent, and its centre
  // not clipped away nor covered, in its document and in each frame holding it.
  const isShown = (field) => {
    let box = field.getBoundingClientRect();
    if (box.width < 4 || box.height < 4) return false;
    let x = box.left + box.width / 2, y = box.top + box.height / 2;
    for (let view = window, node = field; ; ) {
      let opacity = 1;
      for (let element = node; element; element = element.parentElement) {
        const style = view.getComputedStyle(element);
        opacity *= Number(style.opacity);
        if (element === node && style.visibility !== 'visible') return false;
      }
      if (opacity < 0.5) return false;
      const hit = view.document.elementFromPoint(x, y);
      if (hit !== node && !(node === field && field.contains(hit))) return false;
      if (view === view.parent) return true;
      node = view.frameElement;
      if (!node) return false;
      box = node.getBoundingClientRect();
      x += box.left + node.clientLeft;
      y += box.top + node.clientTop;
      view = view.parent;
    }
  };
  // The user's latest pointer press and Tab key: a field gets suggestions only when the
  // user put the focus there, never when the page moved it.
  let lastPress = {time: -Infinity, target: null};
  let lastTab = -Infinity;
  addEventListener('pointerdown', (event) => {
    if (event.isTrusted) lastPress = {time: performance.now(), target: event.target};
  }, true);
  const focusedByUser = (field) => {
    const now = performance.now();
    if (now - lastTab < 500) return true;
    const target = lastPress.target;
    return now - lastPress.time < 500 && target instanceof Node &&
        (field.contains(target) || [...(field.labels || [])].some((label) => label.contains(target)));
  };
  const offer = (field, byUser) => {
    const offset = offsetInPage();
    if (!offset || !isTextField(field) || suggestsItself(field) ||
        !(byUser || (current && current.field === field)) || !isShown(field)) {
      finish();
      current = null;
      return;
    }
    if (current && current.field !== field) finish();
    const box = field.getBoundingClientRect();
    current = {field, ask: ask(nameOf(field), field.type, autocompleteOf(field), field.value,
                               offset[0] + box.left, offset[1] + box.top, box.width, box.height)};
  };
  addEventListener('focusin', (event) => {
    notePassword(event.target);
    offer(event.target, focusedByUser(event.target));
  }, true);
  // When the user last clicked or pressed Enter: a form is remembered only when sent by
  // the user, right after one of them, and once for each.
  let userActed = -Infinity;
  // A click in the field that has the focus already (after sending its form, or after Esc)
  // brings the suggestions back.
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    userActed = performance.now();
    if (event.target === document.activeElement) offer(event.target, true);
  }, true);
  addEventListener('keydown', (event) => {
    if (!event.isTrusted) return;
    if (event.key === 'Enter') userActed = performance.now();
    if (event.key === 'Tab') lastTab = performance.now();
  }, true);
  // What the user types asks again, at most once a frame; what the page types does not.
  // Typing is the user's own act in the field, also in one the page focused itself.
  let typed = false;
  addEventListener('input', (event) => {
    notePassword(event.target);
    if (filling || !event.isTrusted || typed) return;
    const field = event.target;
    // Text areas and editable content (a message's body) never get suggestions, and
    // focusing them already put the last field's away: typing there costs nothing here.
    if (!(field instanceof HTMLInputElement)) return;
    typed = true;
    requestAnimationFrame(() => {
      typed = false;
      if (document.activeElement === field) offer(field, true);
    });
  }, true);
  addEventListener('focusout', (event) => {
    if (current && event.target === current.field) {
      finish();
      current = null;
    }
  }, true);
  // The field moved away from under the suggestions: they go until the user types again.
  const moved = (event) => {
    if (current && event.target !== current.field) finish();
  };
  addEventListener('scroll', moved, true);
  addEventListener('resize', moved, true);
  addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !offsetInPage()) return;
    if (!event.isTrusted || performance.now() - userActed > 1000) return;
    userActed = -Infinity;
    catchUp();
    const fields = [];
    for (const field of form.elements) {
      // A password field is named, never its value: the program keeps nothing that looks
      // like a one-time code beside one.
      if (isSecret(field)) {
        fields.push([nameOf(field), 'password', '', '', true]);
      } else if (isTextField(field) && field.value !== '') {
        fields.push([nameOf(field), field.type, autocompleteOf(field), field.value, false]);
      }
    }
    if (fields.some((field) => !field[4])) sent(fields);
  }, true);
  // The entry the user chose for the field of `ask`, put in as typing would: the page sees
  // its input and change events.
  Object.defineProperty(globalThis, 'formMemoryFill', {value: (ask, value) => {
    if (!current || current.ask !== ask || document.activeElement !== current.field) return;
    const field = current.field;
    filling = true;
    try {
      field.select();
      if (!document.execCommand('insertText', false, value) || field.value !== value) {
        field.value = value;
        field.dispatchEvent(new InputEvent('input', {bubbles: true, data: value,
                                                     inputType: 'insertReplacementText'}));
      }
      field.dispatchEvent(new Event('change', {bubbles: true}));
    } finally {
      filling = false;
    }
  }});
})
