export default {
  title: 'Brimholt2',
  subtitle: 'Launcher del gioco',
  nav: { register: 'Registrati', support: 'Assistenza', forum: 'Forum', home: 'Home', shop: 'Negozio' },
  news: { title: 'Notizie', loading: 'Caricamento delle notizie...', error: 'Impossibile caricare le notizie.', readMore: 'Scopri di più', tag: 'Notizie' },
  status: {
    waiting: 'In attesa...', checking: 'Verifica dei file...', downloading: 'Download: {{file}}',
    complete: 'Tutti i file sono aggiornati!', error: 'Errore: {{message}}', waiting_for_game: 'In attesa della chiusura del gioco...',
    verified: 'Tutti i file verificati', launcherUpdate: 'Aggiornamento del launcher alla v{{version}}...',
  },
  buttons: {
    play: 'INIZIA GIOCO', retry: 'RIPROVA', updating: 'AGGIORNAMENTO...', settings: 'Impostazioni', repair: 'Ripara',
    discord: 'Discord', website: 'Sito web', minimize: 'Riduci a icona', close: 'Chiudi',
  },
  tooltip: { multiClient: 'Tieni premuto CTRL + clic per aprire 2 client' },
  config: {
    title: 'Impostazioni di gioco', resolution: 'Risoluzione', windowMode: 'Modalità finestra', windowed: 'In finestra', fullscreen: 'Schermo intero',
    brightness: 'Luminosità', shadows: 'Ombre', shadowNone: 'Nessuna', shadowGround: 'Solo terreno', shadowAll: 'Tutte',
    effects: 'Effetti', effectsLow: 'Bassi', effectsMedium: 'Medi', effectsHigh: 'Alti', musicVolume: 'Volume musica',
    soundVolume: 'Volume suoni', language: 'Lingua', save: 'Salva', cancel: 'Annulla', loading: 'Caricamento delle impostazioni...',
    hint: 'Le modifiche saranno applicate al prossimo avvio del gioco.', gameRunning: 'Chiudi il gioco prima di cambiarne le impostazioni.',
    saveError: 'Impossibile salvare le impostazioni.', loadError: 'Impossibile caricare le impostazioni.',
  },
  language: {
    cz: 'Ceco', de: 'Tedesco', en: 'Inglese', es: 'Spagnolo', fr: 'Francese', gr: 'Greco',
    hu: 'Ungherese', it: 'Italiano', pl: 'Polacco', pt: 'Portoghese', ro: 'Rumeno', tr: 'Turco',
  },
  state: { updating: 'Aggiornamento', checking: 'Verifica', ready: 'Pronto', error: 'Errore', waiting: 'In attesa' },
};
