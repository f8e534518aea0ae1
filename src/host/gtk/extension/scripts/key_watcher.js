((report) => {
  const names = {ArrowLeft: 'Left', ArrowRight: 'Right', ArrowUp: 'Up', ArrowDown: 'Down'};
  addEventListener('keydown', (event) => {
    const key = names[event.key];
    if (key === undefined || !event.isTrusted ||
        !(event.altKey || event.ctrlKey || event.metaKey)) return;
    const modifiers = (event.ctrlKey ? 1 : 0) | (event.shiftKey ? 2 : 0) |
                      (event.altKey ? 4 : 0) | (event.metaKey ? 8 : 0);
    setTimeout(() => { if (!event.defaultPrevented) report(key, modifiers); }, 0);
  }, true);
})
