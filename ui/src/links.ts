// Web pages the editor opens in the user's browser.

export const TIP_JAR_URL = "https://reelcard.org/tip-jar";
export const SPONSORS_URL = "https://github.com/sponsors/reelcard";
export const HOME_URL = "https://reelcard.org";
export const SOURCE_URL = "https://github.com/reelcard/reelcard";
export const FFMPEG_URL = "https://ffmpeg.org/download.html";
export const MKVTOOLNIX_URL = "https://mkvtoolnix.download/downloads.html";
