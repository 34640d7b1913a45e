// Guarded local storage: a failed read yields the default, a failed write is
// ignored (storage may be missing or refuse access).
export function storageGet(key, fallback = null) {
  try {
    const value = window.localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch (_) {
    return fallback;
  }
}
export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch (_) {
    /* lost write: storage unavailable */
  }
}
export function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (_) {
    /* storage unavailable */
  }
}
export function storageClear() {
  try {
    window.localStorage.clear();
  } catch (_) {
    /* storage unavailable */
  }
}
export function storageFlag(key, whenMissing = false) {
  const value = storageGet(key, null);
  if (value === null) return whenMissing;
  return value === '1';
}
export function setStorageFlag(key, on) {
  storageSet(key, on ? '1' : '0');
}
