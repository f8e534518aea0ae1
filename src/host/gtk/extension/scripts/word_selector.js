(() => {
  const letter = /[\p{L}\p{M}\p{N}'\u2019]/u;
  const around = (text, at) => {
    let start = at;
    let end = at;
    while (start > 0 && letter.test(text[start - 1])) --start;
    while (end < text.length && letter.test(text[end])) ++end;
    return start < end ? [start, end] : null;
  };
  addEventListener('contextmenu', (event) => {
    if (!event.isTrusted || event.defaultPrevented) return;
    const target = event.target;
    if (target instanceof HTMLTextAreaElement ||
        (target instanceof HTMLInputElement && /^(text|search|email|url)$/.test(target.type))) {
      if (target.selectionStart !== target.selectionEnd) return;
      const word = around(target.value, target.selectionStart);
      if (word) target.setSelectionRange(word[0], word[1]);
      return;
    }
    const selection = getSelection();
    const node = selection.focusNode;
    if (!selection.isCollapsed || !node || node.nodeType !== Node.TEXT_NODE ||
        !node.parentElement || !node.parentElement.isContentEditable) return;
    const word = around(node.data, selection.focusOffset);
    if (word) selection.setBaseAndExtent(node, word[0], node, word[1]);
  });
})();
