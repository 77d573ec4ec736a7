// m:ss with no hours: 3600 s reads 60:00.
export function formatTime(seconds) {
  const v = Math.max(0, seconds);
  const minutes = Math.floor(v / 60);
  const rest = Math.floor(v % 60);
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
