import { describe, expect, it } from "vitest";
import { decodePeaks, shapeColumns, type SoundShape } from "./soundShape";

const shape: SoundShape = { path: "m", streamIndex: 1, perSecond: 100, peaks: new Uint8Array([0, 255, 0, 0, 51, 0, 0, 0, 0, 102]) };

describe("sound shape", () => {
  it("decodes the peaks", () => {
    expect([...decodePeaks(btoa(String.fromCharCode(0, 128, 255)))]).toEqual([0, 128, 255]);
  });
  it("gives each column the loudest peak of its stretch, and nothing outside the track", () => {
    expect(shapeColumns(shape, 0, 0.1, 2)).toEqual([1, 0.4]);
    expect(shapeColumns(shape, 0.03, 0.05, 2)).toEqual([0, 0.2]);
    expect(shapeColumns(shape, -0.02, 0.02, 2)).toEqual([0, 1]);
    expect(shapeColumns(shape, 5, 6, 3)).toEqual([0, 0, 0]);
  });
});
