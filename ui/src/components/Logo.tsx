/** The product name in its two joined parts. */
export function Logo() {
  return (
    <span class="logo" title="Reelcard">
      <span class="logo-reel">Reel</span>
      <span class="logo-card">CARD</span>
    </span>
  );
}
