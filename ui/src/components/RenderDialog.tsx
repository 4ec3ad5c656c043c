import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { failureText } from "../bridge";
import {
  appendLog,
  blockedLine,
  canStart,
  dialogWarnings,
  doneLine,
  editCountLine,
  encodedLine,
  initialContainer,
  initialOutputPath,
  lengthWords,
  maskNote,
  NOT_LANDED_YET,
  nextProgress,
  progressLine,
  renderRequest,
  snapLine,
  summarize,
  withContainer,
  type Container,
  type OutputCheck,
  type RenderProgress,
  type RenderResult,
} from "../renderDialog";
import { renderEnding, type RenderEnding } from "../messages";
import { resultRows } from "../resultRows";
import { decideOutput } from "../overwrite";
import type { EditorState } from "../state";
import { formatTime } from "../times";
import { findEntries } from "../wordFind";
import { Button } from "./Button";
import { DialogFrame } from "./Overlays";

/**
 * "Cover everything I marked": the setting itself, so the table's predicted cuts and the render
 * follow one rule.
 */
export function CoverMarked({ editor, disabled = false }: { editor: EditorState; disabled?: boolean }) {
  const outward = editor.settings.value?.snap === "outward";
  return (
    <label class="cover-marked" title="Cuts can only fall on keyframes. On: each cut grows to the keyframes around what you marked. Off: each end moves to the nearest keyframe.">
      <input
        type="checkbox"
        checked={outward}
        disabled={disabled}
        onChange={(e) => void editor.setSnapRule((e.currentTarget as HTMLInputElement).checked ? "outward" : "nearest")}
      />{" "}
      Cover everything I marked <span class="dim">(cuts may take a little more, never less)</span>
    </label>
  );
}

export function RenderDialog({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const settings = editor.settings.value!;
  const shell = editor.shell;
  const [container, setContainer] = useState<Container>(() => initialContainer(media.path));
  const [output, setOutput] = useState(() => initialOutputPath(media.path, settings.outputSuffix, initialContainer(media.path)));
  // The name last picked in the save dialog, which asked about an existing file itself.
  const [pickedOutput, setPickedOutput] = useState<string | null>(null);
  const [rendering, setRendering] = useState(false);
  const [progress, setProgress] = useState<RenderProgress>({ stage: "", percent: 0, message: "" });
  const [log, setLog] = useState<string[]>([]);
  const [result, setResult] = useState<RenderResult | null>(null);
  const [error, setError] = useState<RenderEnding | null>(null);
  // Stop was pressed during this render: its end is the user's doing, not a failure.
  const stopAsked = useRef(false);
  // Playing the movie or showing its folder did not work on this system.
  const [openProblem, setOpenProblem] = useState<string | null>(null);
  const [showLog, setShowLog] = useState(false);
  const logPane = useRef<HTMLPreElement>(null);

  // What each container takes of this movie, asked of the core when the dialog opens.
  const [check, setCheck] = useState<OutputCheck | null>(null);
  useEffect(() => {
    let current = true;
    shell.invoke<OutputCheck>("output_check", { path: media.path }).then(
      (answer) => {
        if (!current) return;
        setCheck(answer);
        // The container the movie would start in cannot take it: the one that can is picked.
        const refused = answer.refusals[container];
        const other: Container = container === "mp4" ? "mkv" : "mp4";
        if (refused && !answer.refusals[other]) {
          setContainer(other);
          setOutput((path) => withContainer(path, other));
        }
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [shell, media.path]);
  const cuts = { keyframes: editor.keyframes.value, framesPerSecond: editor.fps.value, rule: settings.snap };
  const summary = useMemo(
    () => summarize(editor.edits.value, media, cuts, check),
    [editor.edits.value, media, cuts.keyframes, cuts.framesPerSecond, cuts.rule, check],
  );
  const refusal = check?.refusals[container] ?? null;
  const warnings = dialogWarnings(summary, editor.tools.value, container, settings.snap, refusal);
  const startable = canStart(summary, editor.tools.value, rendering, refusal);
  // The find panel's words, when it asks for them to be written as ***.
  const find = editor.find.value;
  const maskWords = find.mask ? findEntries(find.typed, settings.muteWords ?? []) : [];
  const masking = maskNote(maskWords, media);

  // The render's events, for as long as the dialog is open.
  useEffect(() => {
    const stopProgress = shell.listen("render-progress", (payload) =>
      setProgress((current) => nextProgress(current, payload as RenderProgress)),
    );
    const stopLog = shell.listen("render-log", (payload) => setLog((current) => appendLog(current, String(payload))));
    return () => {
      stopProgress();
      stopLog();
    };
  }, [shell]);
  useLayoutEffect(() => {
    if (logPane.current) logPane.current.scrollTop = logPane.current.scrollHeight;
  }, [log, showLog]);

  const close = () => {
    if (!rendering) editor.setDialog("none");
  };

  // Esc is Back (or Close), as the button's hint says; while a render runs there is no Back.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || rendering) return;
      event.preventDefault();
      editor.setDialog("none");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [editor, rendering]);

  async function start() {
    if (!startable) return;
    const decision = await decideOutput(shell, output, pickedOutput);
    if (!decision.go) return;
    setError(null);
    setResult(null);
    setOpenProblem(null);
    stopAsked.current = false;
    setLog([]);
    setProgress({ stage: "", percent: 0, message: "" });
    setRendering(true);
    try {
      setResult(await shell.invoke<RenderResult>("render", { request: renderRequest(media, editor.edits.value, output, container, settings, decision.overwrite, maskWords) }));
    } catch (err) {
      const message = failureText(err);
      if (stopAsked.current) setLog((current) => appendLog(current, message));
      setError(renderEnding(message, stopAsked.current));
    } finally {
      setRendering(false);
    }
  }

  async function change() {
    const chosen = await shell.saveDialog({ defaultPath: output, filters: [{ name: container.toUpperCase(), extensions: [container] }] });
    if (chosen !== null) {
      setOutput(chosen);
      setPickedOutput(chosen);
    }
  }

  return (
    <DialogFrame title="Make the edited movie" onClose={close} closable={!rendering}>
      {!result ? (
        <>
          <div class="summary">
            <div>
              <b>{summary.enabled.length}</b>
              {editCountLine(summary).slice(String(summary.enabled.length).length)}
              {summary.enabled.length > 0 ? <span class="dim"> ({summary.kindCounts})</span> : null}
              {summary.blockedCount > 0 ? <span class="blocked-count">; {blockedLine(summary)}</span> : null}
            </div>
            <div>
              The movie goes from {formatTime(media.duration, false)} {lengthWords(summary)} <b>{formatTime(summary.estimate, false)}</b>
              {summary.cutTotal > 0 ? <span class="dim"> ({formatTime(summary.cutTotal, false)} cut)</span> : null}
              {!summary.landed && summary.lengthChanges ? <span class="dim not-landed">: {NOT_LANDED_YET}</span> : null}
            </div>
            <div>{encodedLine(summary)}</div>
          </div>
          {warnings.map((w) => (
            <div class={`block block-${w.look}`}>{w.text}</div>
          ))}
          {masking ? <div class="block block-note">{masking}</div> : null}
          <CoverMarked editor={editor} disabled={rendering} />
          <div class="save-as">
            <span class="dim">Save as</span>
            <input class="output-path" value={output} disabled={rendering} onInput={(e) => setOutput((e.currentTarget as HTMLInputElement).value)} onKeyDown={(e) => e.stopPropagation()} />
            <Button label="Change…" tip="Choose a different name or folder" disabled={rendering} onClick={() => void change()} />
            <select
              title="File type"
              value={container}
              disabled={rendering}
              onChange={(e) => {
                const next = (e.currentTarget as HTMLSelectElement).value as Container;
                setContainer(next);
                setOutput((current) => withContainer(current, next));
              }}
            >
              <option value="mkv" disabled={Boolean(check?.refusals.mkv)} title={check?.refusals.mkv}>
                MKV file
              </option>
              <option value="mp4" disabled={Boolean(check?.refusals.mp4)} title={check?.refusals.mp4}>
                MP4 file{check?.refusals.mp4 ? " (cannot hold this movie)" : ""}
              </option>
            </select>
          </div>
        </>
      ) : null}

      {rendering || error || result ? (
        <div class="progress-box">
          {rendering ? (
            <>
              <div class="bar">
                <div class="bar-fill" style={{ width: `${progress.percent.toFixed(1)}%` }} />
              </div>
              <div class="dim">{progressLine(progress)}</div>
            </>
          ) : null}
          {error ? (
            <div class={`block ${error.look === "stopped" ? "block-note" : "block-error"}`} role="status">
              {error.headline}
              {error.details && error.look === "failed" ? (
                <details class="message-details">
                  <summary>Details</summary>
                  <pre>{error.details}</pre>
                </details>
              ) : null}
            </div>
          ) : null}
          {result ? (
            <div class="result">
              <div class="done">{doneLine(result)}</div>
              <div class="mono small">{result.output}</div>
              {snapLine(result) ? <div class="dim snap-line">{snapLine(result)}</div> : null}
              {result.applied.length > 0 ? (
                <table class="applied">
                  <thead>
                    <tr>
                      <th title="The edit's row in the table">#</th>
                      <th>Edit</th>
                      <th>You asked for</th>
                      <th>Actual cut</th>
                      <th>Card</th>
                    </tr>
                  </thead>
                  <tbody>
                    {resultRows(result.applied, editor.edits.value).map((row) => (
                      <tr>
                        <td class="mono">{row.number}</td>
                        {row.cells.map((cell, i) => (
                          <td class={i > 0 ? "mono" : ""}>{cell}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              ) : null}
              {result.warnings.map((text) => (
                <div class="block block-warning">{text}</div>
              ))}
              <div class="result-buttons">
                <Button label="▶ Play the edited movie" look="primary" tip="Open it in your usual video player" onClick={() => void shell.openPath(result.output).then(() => setOpenProblem(null), (err: unknown) => setOpenProblem(failureText(err)))} />
                <Button label="Show the file" tip="Open the folder it was saved in" onClick={() => void shell.showInFolder(result.output).then(() => setOpenProblem(null), (err: unknown) => setOpenProblem(failureText(err)))} />
              </div>
              {openProblem ? <div class="block block-warning open-problem">{openProblem}</div> : null}
            </div>
          ) : null}
          <a
            class="link"
            href="#"
            onClick={(e) => {
              e.preventDefault();
              setShowLog(!showLog);
            }}
          >
            {showLog ? "Hide" : "Show"} technical details
          </a>
          {showLog ? (
            <pre class="log" ref={logPane}>
              {log.join("\n")}
            </pre>
          ) : null}
        </div>
      ) : null}

      <div class="action-row">
        {rendering ? (
          <Button
            label="Stop"
            look="danger"
            tip="Stop now. Nothing is changed in the original movie."
            onClick={() => {
              stopAsked.current = true;
              void shell.invoke("cancel_render");
            }}
          />
        ) : (
          <Button label={result ? "Close" : "Back"} tip="Close" keyHint="Esc" onClick={close} />
        )}
        {!result ? (
          <Button
            label={rendering ? "Working…" : "Make the edited movie"}
            look="primary"
            tip="Write the edited movie as a new file. The original is never changed."
            disabled={!startable}
            onClick={() => void start()}
          />
        ) : null}
      </div>
    </DialogFrame>
  );
}
