export default {
  title: 'Brimholt2',
  subtitle: 'Spiel-Launcher',
  nav: { register: 'Registrieren', support: 'Support', forum: 'Forum', home: 'Startseite', shop: 'Shop' },
  news: { title: 'Neuigkeiten', loading: 'Neuigkeiten werden geladen...', error: 'Die Neuigkeiten konnten nicht geladen werden.', readMore: 'Weiterlesen', tag: 'Neuigkeiten' },
  status: {
    waiting: 'Warten...', checking: 'Dateien werden geprüft...', downloading: 'Herunterladen: {{file}}',
    complete: 'Alle Dateien sind aktuell!', error: 'Fehler: {{message}}', waiting_for_game: 'Warten, bis das Spiel geschlossen ist...',
    verified: 'Alle Dateien geprüft', launcherUpdate: 'Der Launcher wird auf v{{version}} aktualisiert...',
  },
  buttons: {
    play: 'SPIEL STARTEN', retry: 'ERNEUT', updating: 'AKTUALISIERUNG...', settings: 'Einstellungen', repair: 'Reparieren',
    discord: 'Discord', website: 'Webseite', minimize: 'Minimieren', close: 'Schließen',
  },
  tooltip: { multiClient: 'STRG gedrückt halten + klicken, um 2 Clients zu öffnen' },
  config: {
    title: 'Spieleinstellungen', resolution: 'Auflösung', windowMode: 'Fenstermodus', windowed: 'Fenster', fullscreen: 'Vollbild',
    brightness: 'Helligkeit', shadows: 'Schatten', shadowNone: 'Keine', shadowGround: 'Nur Boden', shadowAll: 'Alle',
    effects: 'Effekte', effectsLow: 'Niedrig', effectsMedium: 'Mittel', effectsHigh: 'Hoch', musicVolume: 'Musiklautstärke',
    soundVolume: 'Effektlautstärke', language: 'Sprache', save: 'Speichern', cancel: 'Abbrechen', loading: 'Einstellungen werden geladen...',
    hint: 'Änderungen gelten ab dem nächsten Spielstart.', gameRunning: 'Schließe das Spiel, bevor du die Einstellungen änderst.',
    saveError: 'Die Einstellungen konnten nicht gespeichert werden.', loadError: 'Die Einstellungen konnten nicht geladen werden.',
  },
  language: {
    cz: 'Tschechisch', de: 'Deutsch', en: 'Englisch', es: 'Spanisch', fr: 'Französisch', gr: 'Griechisch',
    hu: 'Ungarisch', it: 'Italienisch', pl: 'Polnisch', pt: 'Portugiesisch', ro: 'Rumänisch', tr: 'Türkisch',
  },
  state: { updating: 'Aktualisierung', checking: 'Prüfung', ready: 'Bereit', error: 'Fehler', waiting: 'Warten' },
};
