((handOut) => {
  // Elements the engine may act on in place of a link that holds them.
  const ownActivation = 'button, input, select, textarea, label, summary, details, ' +
                        'iframe, object, embed, video, audio, img[ismap]';
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) return node;
      if (node instanceof ShadowRoot) continue;
      if (!(node instanceof Element) || node instanceof SVGAElement ||
          node.matches(ownActivation)) return null;
    }
    return null;
  };
  // The browsing context the link loads into: this window, or another one.
  const targetOf = (link) => {
    if (link.hasAttribute('target')) return link.getAttribute('target');
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  };
  const inThisWindow = (link) =>
      ['', '_self', '_top', '_parent'].includes(targetOf(link).toLowerCase());

  let pending = null;  // {event, link}: the click now on its way
  const afterThePage = (event) => {
    removeEventListener('click', afterThePage);
    const link = pending && pending.event === event ? pending.link : null;
    pending = null;
    if (!link || !event.cancelable || event.defaultPrevented || !link.isConnected ||
        !link.hasAttribute('href') || link.hasAttribute('download') ||
        link.isContentEditable || !inThisWindow(link)) return;
    if (handOut(link.href, !event.isTrusted)) event.preventDefault();
  };
  addEventListener('click', (event) => {
    removeEventListener('click', afterThePage);
    pending = null;
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.altKey ||
        event.metaKey) return;
    const link = linkOf(event);
    if (!link) return;
    pending = {event, link};
    addEventListener('click', afterThePage);
  }, true);
})
