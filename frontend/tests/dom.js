// Mounting a screen in happy-dom and looking inside it, for the screen tests.

// Lets Lit render and the stand-in bridge's answers arrive.
export const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
};

export async function mount(tag, props = {}) {
  const el = document.createElement(tag);
  Object.assign(el, props);
  document.body.append(el);
  await settle();
  await el.updateComplete;
  return el;
}

export const $ = (el, sel) => el.querySelector(sel);
export const $$ = (el, sel) => [...el.querySelectorAll(sel)];
