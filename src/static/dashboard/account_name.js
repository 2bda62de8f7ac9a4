// One name for an account everywhere on the page: its HubStudio name, or "env_<code>" for an
// environment without one (as the account picker lists it).
export function accountName(name, code) {
  return name || `env_${code}`;
}
