import type { ComponentChildren } from "preact";

export type ButtonLook = "plain" | "primary" | "danger" | "small" | "active";

export interface ButtonProps {
  label: ComponentChildren;
  tip?: string;
  keyHint?: string;
  look?: ButtonLook | ButtonLook[];
  disabled?: boolean;
  /** Small buttons of the edit table open their tooltip below them. */
  tipBelow?: boolean;
  onClick?: (event: MouseEvent) => void;
  class?: string;
}

/** A key drawn as a key cap. */
export function KeyCap({ children }: { children: ComponentChildren }) {
  return <kbd class="keycap">{children}</kbd>;
}

/** Every button of the editor: a look, and a tooltip with the tip and the key hint. */
export function Button({ label, tip, keyHint, look = "plain", disabled, tipBelow, onClick, class: extra }: ButtonProps) {
  const looks = Array.isArray(look) ? look : [look];
  const classes = ["btn", ...looks.map((l) => `btn-${l}`), disabled ? "btn-disabled" : "", extra ?? ""].filter(Boolean);
  return (
    <span class={`tip-host${tipBelow ? " tip-below" : ""}`}>
      <button
        type="button"
        class={classes.join(" ")}
        aria-disabled={disabled ? "true" : undefined}
        onClick={(e) => {
          if (disabled) return;
          onClick?.(e);
        }}
      >
        {label}
      </button>
      {tip || keyHint ? (
        <span class="tip" role="tooltip">
          {tip}
          {keyHint ? <KeyCap>{keyHint}</KeyCap> : null}
        </span>
      ) : null}
    </span>
  );
}
