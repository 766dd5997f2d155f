// dosboxx-run.js -- runs DBRUN.BAT of DIR in DOSBox-X (npm "emulators", its
// JSPI build) with a copy of DIR as C: and IMAGE, when given, as D:, then
// writes back into DIR and IMAGE what the run left (files created in DOS,
// removed ones removed).  Started by dosboxx-run.sh, which says more.
//
// usage: node --experimental-wasm-jspi dosboxx-run.js DIST DIR SECONDS CYCLES IMAGE KEY FILE CONSOLE
//
//   DIST: the emulators package's dist folder.  IMAGE may be empty.  KEY
//   ("c" or "break", or empty) is pressed with Ctrl once FILE is on C:.
//   CONSOLE, when not empty, gets the text DOSBox-X showed on its console.
//
// Exit status: 0 when the batch wrote RC.TXT, 3 when the machine restarted,
// 124 on timeout, 1 otherwise.
"use strict";
const fs = require("fs");
const path = require("path");

const [dist, dir, seconds, cycles, image, keyName, keyOn, consoleFile] = process.argv.slice(2);
const lib = require(path.join(dist, "emulators.js"));
const emulators = globalThis.emulators || lib.emulators || lib;
emulators.pathPrefix = dist.endsWith("/") ? dist : dist + "/";

const CYLINDER = 512 * 63 * 16;
const KBD_LEFTCTRL = 341, KBD_C = 67, KBD_PAUSE = 284;   // the library's key codes
const shown = [];   // what the console showed
const trace = process.env.DOSBOXX_TRACE ? (m) => process.stderr.write(m + "\n") : () => {};

// In the emulator's file system: C/ is C:, S/ holds the runner's own marks
// (E:), disk.img is D:.
function hostTree(root, rel = "") {
  const out = { files: [], dirs: [] };
  for (const name of fs.readdirSync(path.join(root, rel))) {
    const r = rel ? rel + "/" + name : name;
    const st = fs.statSync(path.join(root, r));
    if (st.isDirectory()) {
      out.dirs.push(r);
      const sub = hostTree(root, r);
      out.files.push(...sub.files);
      out.dirs.push(...sub.dirs);
    } else if (st.isFile()) {
      out.files.push(r);
    }
  }
  return out;
}

function emuTree(node, rel, out) {
  for (const n of node.nodes || []) {
    const r = rel ? rel + "/" + n.name : n.name;
    if (n.nodes === null) out.files.push({ path: r, size: n.size });
    else {
      out.dirs.push(r);
      emuTree(n, r, out);
    }
  }
  return out;
}

function child(node, name) {
  return (node.nodes || []).find((n) => n.name === name) || { nodes: [] };
}

function dosPath(rel) {
  return "C:\\" + rel.split("/").join("\\");
}

function config(dirs) {
  const lines = ["mount c C", "mount e S"];
  if (image) {
    const cylinders = fs.statSync(image).size / CYLINDER;
    lines.push(`imgmount d disk.img -size 512,63,16,${cylinders} -t hdd -fs fat`);
  }
  // A folder with nothing in it is not carried over as a file: DOS makes it.
  for (const d of dirs) lines.push(`md ${dosPath(d)} >NUL`);
  // The machine starts again after a restart and runs this again: the mark
  // left by the first start tells.
  lines.push("if exist E:\\STARTED goto again", "echo started >E:\\STARTED", "c:", "DBRUN.BAT",
             "goto end", ":again", "echo restart >E:\\RESTART", ":end");
  return `[cpu]
core=normal
cycles=fixed ${cycles}
[dosbox]
memsize=16
[dos]
xms=true
ems=true
umb=true
umb start=D000
private area in umb=false
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[autoexec]
${lines.join("\n")}
`;
}

async function readBack(ci) {
  if (consoleFile) fs.writeFileSync(consoleFile, shown.join(""));
  const tree = await ci.fsTree();
  const left = emuTree(child(tree, "C"), "", { files: [], dirs: [] });
  const now = new Set(left.files.map((f) => f.path));
  for (const f of hostTree(dir).files) if (!now.has(f)) fs.rmSync(path.join(dir, f));
  for (const d of left.dirs) fs.mkdirSync(path.join(dir, d), { recursive: true });
  for (const f of left.files)
    fs.writeFileSync(path.join(dir, f.path), Buffer.from(await ci.fsReadFile("C/" + f.path)));
  if (image) fs.writeFileSync(image, Buffer.from(await ci.fsReadFile("disk.img")));
}

// Ctrl-C, or Ctrl-Break (Ctrl with Pause, which the BIOS turns into INT 1Bh).
function pressCtrl(ci, key) {
  trace("dosboxx-run: Ctrl-" + (key === KBD_C ? "C" : "Break"));
  ci.sendKeyEvent(KBD_LEFTCTRL, true);
  setTimeout(() => ci.sendKeyEvent(key, true), 30);
  setTimeout(() => ci.sendKeyEvent(key, false), 80);
  setTimeout(() => ci.sendKeyEvent(KBD_LEFTCTRL, false), 110);
}

(async () => {
  const host = hostTree(dir);
  // Each file its own bytes: a Buffer from readFileSync may be a view into
  // a shared pool, and the library sends the whole pool.
  const init = [{ dosboxConf: config(host.dirs), jsdosConf: { version: "8" } },
                { path: "S/.keep", contents: new Uint8Array(0) }];
  for (const f of host.files)
    init.push({ path: "C/" + f, contents: new Uint8Array(fs.readFileSync(path.join(dir, f))) });
  if (image) init.push({ path: "disk.img", contents: new Uint8Array(fs.readFileSync(image)) });
  const ci = await emulators.dosboxXJspiDirect(init);
  ci.events().onStdout((m) => {
    trace(m);
    shown.push(m);
  });
  ci.events().onMessage(() => {});
  const deadline = Date.now() + Number(seconds) * 1000;
  let pressed = !keyName;
  for (;;) {
    if (Date.now() > deadline) {
      process.stderr.write(`dosboxx-run: timed out after ${seconds}s\n`);
      // What the run left so far, to be looked at.
      await readBack(ci);
      process.exit(124);
    }
    await new Promise((r) => setTimeout(r, pressed ? 200 : 20));
    const tree = await ci.fsTree();
    const marks = child(tree, "S").nodes.map((n) => n.name);
    if (marks.includes("RESTART")) {
      await readBack(ci);
      process.exit(3);
    }
    const files = child(tree, "C").nodes.filter((n) => n.nodes === null);
    if (!pressed && files.some((n) => n.name.toUpperCase() === keyOn.toUpperCase())) {
      pressCtrl(ci, keyName === "c" ? KBD_C : KBD_PAUSE);
      pressed = true;
    }
    // The chain's last line writes the code: done once it holds it.
    if (files.some((n) => n.name.toUpperCase() === "RC.TXT" && n.size > 0)) break;
  }
  await readBack(ci);
  // Ending the emulator itself can crash in its exit path: Node ends it.
  process.exit(0);
})().catch((e) => {
  process.stderr.write("dosboxx-run: " + (e && e.stack || e) + "\n");
  process.exit(1);
});
