// fxhost view in Debian's chromium, driven by Playwright: the page's drags give the values that
// fxhost gesture gives for the same points, the cursor follows the handles, Zoom greys Edge
// Feather, bad requests are refused while the view goes on, and the view stops on SIGTERM.
//
//   node browser_test.mjs FXHOST OUTPUT_DIR
//
// Both fxhost view and fxhost gesture run the module of FXHOST's own build, as a person does.
// Pointer positions come from the page's own mapping (fxView), never from fixed coordinates.
import { spawn, execFileSync } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

const [fxhost, outputDir] = process.argv.slice(2);
if (!outputDir) {
  console.error('usage: node browser_test.mjs FXHOST OUTPUT_DIR');
  process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

let passed = 0;
let failed = 0;
function check(condition, what) {
  if (condition) {
    passed += 1;
  } else {
    failed += 1;
    console.error(`FAILED: ${what}`);
  }
}

// Users' browsers live in many places: CHROMIUM names one, else chromium on PATH.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // next
      }
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

function startView() {
  const child = spawn(fxhost, ['view', '--port', '0', '--set', 'Right=10',
                               '--set', 'Bottom=10'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (data) => { stderr += data; });
  const address = new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.on('data', (data) => {
      stdout += data;
      const found = stdout.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (found) resolve(found[0]);
    });
    child.on('exit', (code) => reject(new Error(`fxhost view ended (${code}): ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, address, exited, stderr: () => stderr };
}

const view = startView();
const watchdog = setTimeout(() => {
  console.error('FAILED: the browser test took over 120 s');
  view.child.kill('SIGKILL');
  process.exit(1);
}, 120000);

const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  // Without these, chromium keeps reaching for the network this machine does not have.
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});

try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  page.on('pageerror', (error) => check(false, `no error in the page: ${error.message}`));
  await page.goto(await view.address);
  await page.evaluate(() => fxView.ready());
  const idle = () => page.evaluate(() => fxView.idle());
  const state = () => page.evaluate(() => fxView.state());
  await idle();

  // Moves arrive with the browser's next frame, after mouse.move returns: wait for the page to
  // have seen the move to this window point, then for fxhost's answer.
  async function settleAt(x, y) {
    try {
      await page.waitForFunction(([wx, wy]) => {
        const p = fxView.lastPointer();
        return p !== null && p.x === wx && p.y === wy;
      }, [x, y], { timeout: 10000 });
    } catch (error) {
      const seen = await page.evaluate(() => fxView.lastPointer());
      throw new Error(`the page saw no move to ${x},${y} (last: ${JSON.stringify(seen)})`);
    }
    await idle();
  }

  const valueOf = (s, name) => s.params.find((p) => p.name === name);
  const windowToPage = (x, y) => page.evaluate(([wx, wy]) => fxView.windowToPage(wx, wy), [x, y]);
  const layerToWindow = (x, y) => page.evaluate(([lx, ly]) => {
    const w = fxView.layerToWindow(lx, ly);
    return { x: Math.round(w.x), y: Math.round(w.y) };
  }, [x, y]);

  // The handles, from the crop values and the view's mapping (within a pixel of the module's).
  async function handles() {
    const s = await state();
    const [width, height] = s.layer;
    const percent = (name) => valueOf(s, name).value / 65536 / 100;
    const left = Math.round(width * percent('Left'));
    const right = Math.round(width * (1 - percent('Right')));
    const top = Math.round(height * percent('Top'));
    const bottom = Math.round(height * (1 - percent('Bottom')));
    const midX = Math.trunc((left + right) / 2);
    const midY = Math.trunc((top + bottom) / 2);
    const layer = {
      topLeft: [left, top], topRight: [right, top], bottomLeft: [left, bottom],
      bottomRight: [right, bottom], leftMiddle: [left, midY], rightMiddle: [right, midY],
      topMiddle: [midX, top], bottomMiddle: [midX, bottom],
      inside: [Math.round(left + (right - left) * 0.3), Math.round(top + (bottom - top) * 0.4)],
    };
    const points = {};
    for (const [name, [x, y]] of Object.entries(layer)) points[name] = await layerToWindow(x, y);
    return points;
  }

  async function checkCursors(where) {
    const expected = { topLeft: 'nwse-resize', bottomRight: 'nwse-resize',
                       topRight: 'nesw-resize', bottomLeft: 'nesw-resize',
                       leftMiddle: 'ew-resize', rightMiddle: 'ew-resize',
                       topMiddle: 'ns-resize', bottomMiddle: 'ns-resize', inside: 'default' };
    const points = await handles();
    for (const [name, cursor] of Object.entries(expected)) {
      const at = await windowToPage(points[name].x, points[name].y);
      await page.mouse.move(at.x, at.y);
      await settleAt(points[name].x, points[name].y);
      const shown = await page.$eval('#view', (e) => getComputedStyle(e).cursor);
      check(shown === cursor, `${where}: cursor over ${name} is ${cursor}, not ${shown}`);
    }
  }

  // One drag in the page, then the same points through fxhost gesture.
  async function dragAndCompare(what, from, by, shift) {
    const before = await state();
    const start = await windowToPage(from.x, from.y);
    const end = await windowToPage(from.x + by.x, from.y + by.y);
    await page.mouse.move(start.x, start.y);
    await settleAt(from.x, from.y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    const mid = { x: Math.round(from.x + by.x / 2), y: Math.round(from.y + by.y / 2) };
    const midPage = await windowToPage(mid.x, mid.y);
    await page.mouse.move(midPage.x, midPage.y, { steps: 4 });
    await settleAt(mid.x, mid.y);
    const midway = await state();
    await page.mouse.move(end.x, end.y, { steps: 4 });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
    await idle();
    const after = await state();

    const points = after.gesture.points;
    check(points.length >= 2, `${what}: the drag reached fxhost`);
    check(points[0][0] === from.x && points[0][1] === from.y,
          `${what}: the press went out at ${from.x},${from.y}, not ${points[0]}`);
    const last = points[points.length - 1];
    check(last[0] === from.x + by.x && last[1] === from.y + by.y,
          `${what}: the release went out at ${from.x + by.x},${from.y + by.y}, not ${last}`);
    check(after.gesture.shift === shift, `${what}: Shift is ${shift} on every event`);
    const names = ['Left', 'Top', 'Right', 'Bottom'];
    check(names.some((n) => valueOf(midway, n).value !== valueOf(before, n).value),
          `${what}: the values change while the drag goes on`);

    const args = ['gesture', '--json',
                  '--layer', `${before.layer[0]}x${before.layer[1]}`,
                  '--window', `${before.window[0]}x${before.window[1]}`,
                  '--view-zoom', before.mapping.zoomText, '--view-pan', before.mapping.panText,
                  '--drag', points.map((p) => p.join(',')).join(':')];
    for (const p of before.params) args.push('--set', `${p.name}=${p.text}`);
    if (shift) args.push('--shift');
    const scripted = JSON.parse(execFileSync(fxhost, args, { encoding: 'utf8' }));
    for (const name of names) {
      const shown = valueOf(after, name);
      check(shown.value === scripted.values[name].fixed,
            `${what}: ${name} ${shown.value} in the page, ${scripted.values[name].fixed} scripted`);
      const field = await page.inputValue(`input[type=number][name="${name}"]`);
      check(Math.abs(Number(field) - scripted.values[name].percent) < 1e-4,
            `${what}: the ${name} field shows ${field}, scripted ${scripted.values[name].percent}`);
    }
    check(names.some((n) => valueOf(after, n).value !== valueOf(before, n).value),
          `${what}: the drag changed the crop`);
    check(scripted.faults.length === 0, `${what}: no host faults in the scripted gesture`);
  }

  // A value typed into a control reaches the module.
  await page.fill('input[type=number][name="Left"]', '5');
  await page.press('input[type=number][name="Left"]', 'Enter');
  await idle();
  check(valueOf(await state(), 'Left').value === 5 * 65536, 'Left typed as 5 becomes 5 %');

  await checkCursors('at the starting zoom');
  let points = await handles();
  await dragAndCompare('corner drag', points.bottomRight, { x: -40, y: -30 }, false);

  // At 50 % a window pixel is two layer pixels, and the layer sits off the window's origin.
  await page.selectOption('#zoom', '0.5');
  await idle();
  check((await state()).mapping.zoom === 0.5, 'the zoom menu sets the view to 50 %');
  await checkCursors('at 50 %');
  points = await handles();
  await dragAndCompare('edge drag with Shift', points.rightMiddle, { x: -25, y: 6 }, true);
  points = await handles();
  await dragAndCompare('rectangle move', points.inside, { x: 17, y: -9 }, false);

  // The wheel zooms about the pointer: the layer point under it stays under it.
  const beforeWheel = await state();
  const pointer = await windowToPage(points.inside.x, points.inside.y);
  await page.mouse.move(pointer.x, pointer.y);
  await settleAt(points.inside.x, points.inside.y);
  await page.mouse.wheel(0, -200);
  await idle();
  const afterWheel = await state();
  const layerUnder = (s) => (points.inside.x - s.mapping.pan[0]) / s.mapping.zoom;
  check(afterWheel.mapping.zoom > beforeWheel.mapping.zoom, 'the wheel zooms in');
  check(Math.abs(layerUnder(afterWheel) - layerUnder(beforeWheel)) < 1e-6,
        'the wheel keeps the point under the pointer');

  // Zoom on greys Edge Feather, as the module's control update says; off enables it again.
  const feather = 'input[type=number][name="Edge Feather"]';
  check(!(await page.isDisabled(feather)), 'Edge Feather is enabled while Zoom is off');
  await page.check('input[type=checkbox][name="Zoom"]');
  await idle();
  check(await page.isDisabled(feather), 'Edge Feather is greyed while Zoom is on');
  await page.uncheck('input[type=checkbox][name="Zoom"]');
  await idle();
  check(!(await page.isDisabled(feather)), 'Edge Feather is enabled again with Zoom off');

  // A value out of range is refused with a message, and the view goes on.
  const refused = await page.evaluate(async () => {
    const response = await fetch('/api/param', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Left', value: '250' }) });
    return { status: response.status, text: await response.text() };
  });
  check(refused.status === 400 && refused.text.includes('outside the valid range'),
        `an out-of-range value gets 400 with a reason, not ${refused.status} ${refused.text}`);
  const saved = await page.evaluate(async () => (await fetch('/api/frame.png')).status);
  check(saved === 200, 'the rendered frame can still be saved');
  const commandText = await page.textContent('#render-command');
  check(commandText.startsWith('fxhost render') && commandText.includes('--set'),
        'the page shows the render command');

  // The picture for the README: the whole layer at 100 %, feathered.
  await page.mouse.move(0, 0);
  await page.selectOption('#zoom', '1');
  await page.fill(feather, '12');
  await page.press(feather, 'Enter');
  await page.setViewportSize({ width: 980, height: 540 });
  await idle();
  await page.screenshot({ path: join(outputDir, 'view.png') });
  check((await state()).problems.length === 0, 'the module reported no problems');
} catch (error) {
  check(false, `the test ran to its end: ${error.stack || error}`);
} finally {
  await browser.close();
}

view.child.kill('SIGTERM');
const ended = await view.exited;
clearTimeout(watchdog);
check(ended.code === 0, `fxhost view stops cleanly on SIGTERM (exit ${ended.code}, signal ${ended.signal})`);
check(view.stderr() === 'fxhost view: stopped by a signal\n', `fxhost view's stderr: ${view.stderr()}`);
console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
