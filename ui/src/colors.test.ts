import { describe, expect, it } from "vitest";
import table from "../../tests/card-color-cases.json";
import { cardColorCss, cardColorProblem, readCardColor } from "./colors";

describe("card colours as ffmpeg reads them", () => {
  // The same cases the core's check is held to, against the real ffmpeg.
  it.each(table.cases.map((c) => [c.color, c.accepted] as const))("%j is a colour: %s", (color, accepted) => {
    expect(readCardColor(color) !== null).toBe(accepted);
    expect(cardColorProblem(color) === null).toBe(accepted);
  });

  it.each([
    ["white", "rgb(255, 255, 255)"],
    ["LightGrey", "rgb(211, 211, 211)"],
    ["Darkorange", "rgb(255, 140, 0)"],
    ["#ffcc00", "rgb(255, 204, 0)"],
    ["0xFFCC0080", "rgba(255, 204, 0, 0.502)"],
    ["ffcc00@0.5", "rgba(255, 204, 0, 0.5)"],
    ["red@0x80", "rgba(255, 0, 0, 0.502)"],
    ["#ff000080@1", "rgb(255, 0, 0)"],
    ["random", null],
    ["notacolour", null],
  ])("%s is shown as %s", (color, css) => {
    expect(cardColorCss(color)).toBe(css);
  });

  it("says what is wrong", () => {
    expect(cardColorProblem("")).toBe("Type a colour, such as white.");
    expect(cardColorProblem("white ")).toBe("Take out the blanks around the colour.");
    expect(cardColorProblem("notacolour")).toBe(
      "ffmpeg does not know “notacolour”. Use a colour name such as white or gold, or #RRGGBB, with @0.5 after it for half see-through.",
    );
    // A name of the browser's that ffmpeg does not have is no colour either.
    expect(cardColorProblem("rebeccapurple")).not.toBeNull();
    expect(readCardColor("constructor")).toBeNull();
  });
});
