// Web pages the editor opens in the user's browser.

export const TIP_JAR_URL = "https://reelcard.org/tip-jar";
export const FFMPEG_URL = "https://ffmpeg.org/download.html";
export const MKVTOOLNIX_URL = "https://mkvtoolnix.download/downloads.html";
export const HOME_URL = "https://reelcard.org";
export const ISSUES_URL = "https://reelcard.org/issues";
export const GUIDE_URL = "https://reelcard.org/guide";
