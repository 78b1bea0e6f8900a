// Where users reach the makers: the support address named after a diagnostics copy, and the
// download site named in the usage-counts description. Both are build configuration (the build
// passes the values it was configured with); a build that names none points at ".invalid".
const env = typeof import.meta.env === 'object' ? import.meta.env : {};

export const SUPPORT_EMAIL = String(env?.VITE_QVR_SUPPORT_EMAIL || 'support@quevra.invalid');

export const DOWNLOAD_SITE = String(env?.VITE_QVR_DOWNLOAD_SITE || 'quevra.invalid')
  .replace(/^https?:\/\//, '')
  .replace(/\/+$/, '');
