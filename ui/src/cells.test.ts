import { describe, expect, it } from "vitest";
import { cardSecondsFromField, fromCommit, timeCellCommit, timeRefusal, toCommit } from "./cells";

describe("time cell commit", () => {
  it.each([
    ["90", 10, 600, 90],
    ["00:01:30.000", 10, 600, 90],
    ["abc", 10, 600, null],
    ["-1", 10, 600, null],
    ["00:10:00.001", 10, 600, null], // beyond the end of the movie
    ["600", 10, 600, 600], // the very end is allowed
    ["10.0004", 10, 600, null], // within half a millisecond: no change
    ["10.0006", 10, 600, 10.0006],
    ["", 10, 600, null],
  ])("%j with value %d and bound %d commits %j", (text, value, bound, expected) => {
    expect(timeCellCommit(text, value, bound)).toBe(expected);
  });

  it("moves the other end only when the new time passes it", () => {
    expect(fromCommit(20, 30, 600, 10)).toEqual({ start: 20 });
    expect(fromCommit(35, 30, 600, 10)).toEqual({ start: 35, end: 45 });
    expect(fromCommit(595, 30, 600, 10)).toEqual({ start: 595, end: 600 });
    expect(fromCommit(600, 30, 600, 10)).toEqual({ start: 600, end: 600 }); // an edit of length 0
    expect(toCommit(40, 30, 10)).toEqual({ end: 40 });
    expect(toCommit(25, 30, 10)).toEqual({ end: 25, start: 15 });
    expect(toCommit(5, 30, 10)).toEqual({ end: 5, start: 0 });
  });
});

describe("why a typed time is refused", () => {
  it.each([
    ["abc", "“abc” is not a time. Type seconds (75.5), minutes and seconds (1:15.5) or hours too (1:01:15.5)."],
    ["1:2:3:4", "“1:2:3:4” is not a time. Type seconds (75.5), minutes and seconds (1:15.5) or hours too (1:01:15.5)."],
    [" -5 ", "“-5” is before the start of the movie. Times count from 0."],
    ["00:10:00.001", "“00:10:00.001” is after the end of the movie (00:10:00.000)."],
    ["600", null],
    ["1:15.5", null],
    ["", null],
  ])("%j: %j", (text, why) => {
    expect(timeRefusal(text, 600)).toBe(why);
  });
});

describe("card seconds field", () => {
  it.each([
    ["", 0.5],
    ["0", 0.5],
    ["0.2", 0.5],
    ["abc", 0.5],
    ["-3", 0.5],
    ["2.5", 2.5],
    [" 12 ", 12],
  ])("%j gives %d seconds", (text, seconds) => {
    expect(cardSecondsFromField(text)).toBe(seconds);
  });
});
