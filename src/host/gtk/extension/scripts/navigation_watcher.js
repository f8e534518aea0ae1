((handOut) => {
  const navigations = window.navigation;
  if (!navigations || typeof navigations.addEventListener !== 'function') return;
  let pending = null;
  const afterThePage = (event) => {
    navigations.removeEventListener('navigate', afterThePage);
    const mine = pending === event;
    pending = null;
    if (!mine || !event.cancelable || event.defaultPrevented || event.userInitiated ||
        event.hashChange ||
        event.navigationType === 'traverse' || event.navigationType === 'reload') return;
    if (handOut(event.destination.url)) event.preventDefault();
  };
  navigations.addEventListener('navigate', (event) => {
    navigations.removeEventListener('navigate', afterThePage);
    pending = event;
    navigations.addEventListener('navigate', afterThePage);
  }, true);
})
